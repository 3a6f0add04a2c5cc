#include "gui/overview_page.h"

#include "base/csv_cell.h"
#include "base/gbk_codec.h"
#include "gui/activity_log.h"
#include "gui/dialogs.h"
#include "gui/handler_guard.h"
#include "net/udp_client.h"
#include "protocol/device_commands.h"
#include "protocol/reply_parser.h"
#include "service/command_send.h"
#include "ui_frm_main.h"

#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QTableWidget>

namespace marovex::gui {

namespace {

enum Column { kAddress, kPlatform, kApplication, kCompileTime, kLastLog, kLogLines, kColumns };

constexpr int kRefreshMs = 500;
const QString kNoReply = QStringLiteral("无应答");

// An item that sorts by a key of its own where it has one (the address and the count as
// numbers, the time by its instant), otherwise by its text.
class SortItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem& other) const override {
        const QVariant mine = data(Qt::UserRole);
        const QVariant theirs = other.data(Qt::UserRole);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        if (mine.isValid() != theirs.isValid())
            return theirs.isValid(); // empty cells first
        return QTableWidgetItem::operator<(other);
    }
};

qint64 address_key(const QString& address) {
    QHostAddress host;
    if (host.setAddress(address) && host.protocol() == QAbstractSocket::IPv4Protocol)
        return host.toIPv4Address();
    return (qint64{1} << 32) + qHash(address); // not an address: after every address
}

// A cell of the saved CSV (the devices' own texts reach the file: see base::csv_cell).
QString csv_cell(const QString& text) { return QString::fromStdString(base::csv_cell(text.toStdString())); }

} // namespace

OverviewPage::OverviewPage(const PageContext& context, net::UdpClient& idpclnt1)
    : m_context(context), m_idpclnt1(idpclnt1) {
    auto& ui = m_context.ui;
    ui.grd_devices->horizontalHeader()->setSortIndicator(kAddress, Qt::AscendingOrder);
    ui.grd_devices->sortItems(kAddress, Qt::AscendingOrder);
    m_context.guard.connect(ui.btn_verAll, &QPushButton::clicked, this, [this] { btn_verAllClick(); });
    m_context.guard.connect(ui.btn_exportCsv, &QPushButton::clicked, this, [this] { btn_exportCsvClick(); });
    // The online list's entries, as cmb_IP holds them; any change is taken up at the next refresh.
    QAbstractItemModel* list = ui.cmb_IP->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(list, signal, this, [this] { m_rows_dirty = true; });
    connect(list, &QAbstractItemModel::modelReset, this, [this] { m_rows_dirty = true; });
    connect(list, &QAbstractItemModel::dataChanged, this, [this] { m_rows_dirty = true; });

    m_refresh.setInterval(kRefreshMs);
    m_context.guard.connect(&m_refresh, &QTimer::timeout, this, [this] { refresh(); });
    m_refresh.start();
    m_reply_bound.setSingleShot(true);
    m_reply_bound.setInterval(kReplyBoundMs);
    m_context.guard.connect(&m_reply_bound, &QTimer::timeout, this, [this] { no_reply(); });
}

// A flood comes mostly from one device at a time: its count is found by one comparison, and the
// time is taken at the next refresh (to half a second), not per line.
void OverviewPage::log_line_from(std::string_view sender) {
    if (!m_last_sender || m_last_sender->first != sender) {
        auto found = m_counts.find(sender);
        if (found == m_counts.end())
            found = m_counts.emplace(std::string(sender), LogCount{}).first;
        m_last_sender = &*found;
    }
    ++m_last_sender->second.lines;
    m_last_sender->second.fresh = true;
    m_last_sender->second.shown = false;
    m_counts_pending = true;
}

void OverviewPage::refresh() {
    if (!m_rows_dirty && !m_counts_pending)
        return; // nothing to show: the view is not sorted again
    m_counts_pending = false;
    QTableWidget* table = m_context.ui.grd_devices;
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false); // rows keep their places while the cells change
    if (m_rows_dirty)
        sync_rows();
    show_counts();
    table->setSortingEnabled(sorting); // sorts once, by the header's column
}

int OverviewPage::row_of(const QString& address) const {
    const QTableWidget* table = m_context.ui.grd_devices;
    for (int row = 0; row < table->rowCount(); ++row)
        if (const QTableWidgetItem* item = table->item(row, kAddress); item && item->text() == address)
            return row;
    return -1;
}

int OverviewPage::add_row(const QString& address) {
    QTableWidget* table = m_context.ui.grd_devices;
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < kColumns; ++column)
        table->setItem(row, column, new SortItem());
    set_cell(row, kAddress, address, address_key(address));
    return row;
}

void OverviewPage::set_cell(int row, int column, const QString& text, const QVariant& key) {
    QTableWidgetItem* item = m_context.ui.grd_devices->item(row, column);
    if (item->text() != text)
        item->setText(text);
    item->setData(Qt::UserRole, key);
}

// One row per distinct entry of cmb_IP, in no particular order (the view sorts); counts of a
// device that left the list are kept for when it comes back.
void OverviewPage::sync_rows() {
    m_rows_dirty = false;
    const QComboBox* list = m_context.ui.cmb_IP;
    QStringList listed;
    for (int i = 0; i < list->count(); ++i)
        if (const QString entry = list->itemText(i); !entry.isEmpty() && !listed.contains(entry))
            listed << entry;
    QTableWidget* table = m_context.ui.grd_devices;
    for (int row = table->rowCount() - 1; row >= 0; --row)
        if (!listed.contains(table->item(row, kAddress)->text()))
            table->removeRow(row);
    for (const QString& address : listed) {
        if (row_of(address) >= 0)
            continue;
        add_row(address);
        if (const auto found = m_counts.find(address.toStdString()); found != m_counts.end()) {
            found->second.shown = false;
            m_counts_pending = true;
        }
    }
}

void OverviewPage::show_counts() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (auto& [sender, count] : m_counts) {
        if (count.fresh) {
            count.last_ms = now;
            count.fresh = false;
        }
        if (count.shown)
            continue;
        const int row = row_of(QString::fromStdString(sender));
        if (row < 0)
            continue; // shown once the device joins the list
        count.shown = true;
        set_cell(row, kLastLog,
                 QDateTime::fromMSecsSinceEpoch(count.last_ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 static_cast<qlonglong>(count.last_ms));
        set_cell(row, kLogLines, QString::number(count.lines), static_cast<qlonglong>(count.lines));
    }
}

void OverviewPage::btn_verAllClick() {
    refresh();
    m_queue.clear();
    const QTableWidget* table = m_context.ui.grd_devices;
    for (int row = 0; row < table->rowCount(); ++row)
        m_queue << table->item(row, kAddress)->text();
    if (m_queue.isEmpty())
        return;
    m_context.ui.btn_verAll->setEnabled(false);
    ask_next();
}

void OverviewPage::ask_next() {
    m_asked.clear();
    while (!m_queue.isEmpty()) {
        const QString address = m_queue.takeFirst();
        const protocol::CommandPlan plan = protocol::plan_get_version(address.toStdString());
        const auto* send = std::get_if<protocol::CommandSend>(&plan);
        if (!send)
            continue;
        try {
            service::send_device_command(m_idpclnt1, send->payload_hex, address);
        } catch (const net::SocketError&) {
            // An address the system cannot send to: its row says so, and the next one is asked.
            if (const int row = row_of(address); row >= 0)
                set_cell(row, kPlatform, kNoReply);
            continue;
        }
        if (send->log_after_send)
            m_context.log.add_mmo_info(*send->log_after_send);
        m_asked = address;
        m_reply_bound.start();
        return;
    }
    m_context.ui.btn_verAll->setEnabled(true);
}

void OverviewPage::no_reply() {
    if (m_asked.isEmpty())
        return;
    if (const int row = row_of(m_asked); row >= 0) {
        QTableWidget* table = m_context.ui.grd_devices;
        const bool sorting = table->isSortingEnabled();
        table->setSortingEnabled(false);
        set_cell(row, kPlatform, kNoReply);
        table->setSortingEnabled(sorting);
    }
    ask_next();
}

void OverviewPage::reply_applied(const protocol::ReplyEffects& effects) {
    if (m_asked.isEmpty() || effects.log_lines.empty())
        return;
    const std::string& decoded = effects.log_lines.front();
    const auto head = protocol::reply_head(decoded);
    if (!head || head->code != "1E" || head->status != "00")
        return;
    const auto fields = protocol::version_fields(decoded);
    if (!fields)
        return;
    m_reply_bound.stop();
    if (const int row = row_of(m_asked); row >= 0) {
        QTableWidget* table = m_context.ui.grd_devices;
        const bool sorting = table->isSortingEnabled();
        table->setSortingEnabled(false);
        set_cell(row, kPlatform, QString::fromStdString(fields->platform));
        set_cell(row, kApplication, QString::fromStdString(fields->application));
        set_cell(row, kCompileTime, QString::fromStdString(base::utf8_from_gbk(fields->compile_time_gbk)));
        table->setSortingEnabled(sorting);
    }
    m_asked.clear();
    QTimer::singleShot(kSpacingMs, this, [this] { m_context.guard.run([this] { ask_next(); }); });
}

void OverviewPage::btn_exportCsvClick() {
    refresh();
    m_context.dialogs.choose_csv_file([this](std::optional<QString> path) {
        if (!path)
            return;
        const QTableWidget* table = m_context.ui.grd_devices;
        QString text;
        for (int column = 0; column < kColumns; ++column)
            text += (column ? QStringLiteral(",") : QString()) + csv_cell(table->horizontalHeaderItem(column)->text());
        text += QStringLiteral("\r\n");
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < kColumns; ++column)
                text += (column ? QStringLiteral(",") : QString()) + csv_cell(table->item(row, column)->text());
            text += QStringLiteral("\r\n");
        }
        // UTF-8 with its byte order mark, so that a spreadsheet on Windows reads the Chinese headers.
        const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
        QFile file(*path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            m_context.dialogs.hint_box(QStringLiteral("导出失败: ") + file.errorString());
            return;
        }
        file.close();
    });
}

} // namespace marovex::gui
