#include "app/main_window.h"

#include "base/caption.h"
#include "base/version.h"
#include "gui/device_commands_page.h"
#include "gui/device_logs_page.h"
#include "gui/memo_view.h"
#include "gui/online_list_page.h"
#include "gui/overview_page.h"
#include "gui/reply_poller.h"
#include "gui/upgrade_page.h"
#include "service/activity_record.h"
#include "service/log_file.h"
#include "service/upgrade_history.h"
#include "ui_frm_main.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace marovex::app {

namespace {

// The designed font, else the nearest CJK font the system has.
QFont designed_font(int pixel_size) {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(pixel_size);
    return font;
}

constexpr int kGroupHeight = 109; // group boxes above the memo of each page

// Assistive tools and UI automation look for an application's windows among its frames; a plain
// QWidget window would be exposed as a filler.
QAccessibleInterface* window_accessible(const QString& class_name, QObject* object) {
    if (object->isWidgetType() && class_name == QLatin1String(Tfrm_main::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// UI automation finds the controls by their object names. Windows gets them as automation ids and
// Qt 6.8 as AT-SPI accessible ids; older Qt has no id on AT-SPI, so there the object name becomes
// the accessible description.
void expose_object_names(QWidget& window) {
#if !defined(Q_OS_WIN) && QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        const QString name = widget->objectName();
        // Qt's own parts (qt_tabwidget_stackedwidget, ...) keep theirs to themselves.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !widget->accessibleDescription().isEmpty())
            continue;
        widget->setAccessibleDescription(name);
    }
#else
    Q_UNUSED(window);
#endif
}

} // namespace

Tfrm_main::Tfrm_main(std::unique_ptr<gui::Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::frm_main>()),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<gui::QtDialogs>(this)), m_guard(*m_dialogs) {
    static const bool window_role = [] { return QAccessible::installFactory(window_accessible), true; }();
    Q_UNUSED(window_role);
    m_ui->setupUi(this);
    // The caption as designed, from the build's version.
    setWindowTitle(QString::fromUtf8(base::kCaption.data(), static_cast<qsizetype>(base::kCaption.size())));
    expose_object_names(*this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    apply_fonts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ui->PageControl1);
    resize(612, 522);
    for (QWidget* page : {m_ui->ts1, m_ui->ts2, m_ui->TabSheet1})
        page->installEventFilter(this);

    // The run's file is chosen at its first line, which the record precedes with the line that
    // names the file, in the file and the memos.
    m_record = std::make_unique<service::ActivityRecord>();
    m_record->choose_at_first_line(service::log_places(QCoreApplication::applicationDirPath().toStdU16String()));
    m_log = std::make_unique<gui::ActivityLog>(m_ui->mmo1, m_ui->mmo2, m_ui->mmo_info, m_record.get(), this);
    // Each memo holds its view while read, and finds (Ctrl+F); owned by the memo.
    for (QPlainTextEdit* memo : {m_ui->mmo1, m_ui->mmo_info, m_ui->mmo2})
        new gui::MemoView(memo);

    // The four servers bind their fixed ports first, then the two clients take free ports (a
    // client first could be given one of the servers' ports by the system), then the timers are
    // armed.
    make_endpoints();

    const gui::PageContext context{*m_ui, m_guard, *m_dialogs, *m_log, *this};
    auto& c = *m_components;
    m_online_list = std::make_unique<gui::OnlineListPage>(context, c.idpclnt1);
    m_commands = std::make_unique<gui::DeviceCommandsPage>(context, c.idpclnt1, *c.Timer_enable, m_set_address);
    m_poller =
        std::make_unique<gui::ReplyPoller>(context, c.idpclnt1, *c.tmr2, *c.Timer1, *m_online_list, m_set_address);
    m_device_logs =
        std::make_unique<gui::DeviceLogsPage>(context, c.servers, c.idpclnt1, *c.TimerLogReceiver, *m_online_list);
    m_upgrade_page = std::make_unique<gui::UpgradePage>(context, m_endpoints->upgrade.endpoints());
    m_overview = std::make_unique<gui::OverviewPage>(context, c.idpclnt1);
    m_poller->on_reply_applied([this](const protocol::ReplyEffects& effects) { m_overview->reply_applied(effects); });
    m_device_logs->on_line([this](std::string_view sender) { m_overview->log_line_from(sender); });
    m_upgrade_page->record_upgrades_in(
        service::log_dirs_of(service::log_places(QCoreApplication::applicationDirPath().toStdU16String())));

    m_guard.connect(m_ui->Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    m_guard.connect(m_ui->btn_format, &QPushButton::clicked, this, [this] { btn_formatClick(); });
    m_guard.connect(m_ui->Button5, &QPushButton::clicked, this, [this] { Button5Click(); });

    m_guard.run([this] { FormCreate(); });
}

Tfrm_main::~Tfrm_main() = default;

void Tfrm_main::apply_fonts() {
    // A style sheet (the page control's, the memos') keeps its widget and the widgets below it
    // from taking their parent's font: the designed font is set on every widget, not inherited.
    // (Left to the platform's default font, the line edits drew no text under wine, whose prefix
    // lacks the Windows UI font.)
    const QFont font = designed_font(12);
    setFont(font);
    for (QWidget* widget : findChildren<QWidget*>())
        widget->setFont(font);
    m_ui->mmo_info->setFont(designed_font(15));
    // Labels size themselves to their caption.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    // The hidden synchronisation list shows its text without a selected item.
    for (QComboBox* box : {m_ui->ComboBox1, m_ui->ComboBox5}) {
        box->setCurrentIndex(-1);
        box->setEditText(QStringLiteral("不使用同步"));
    }
}

Components::Components(service::LaneEndpoints& lane)
    : idpclnt1(lane.control.idpclnt1), idpclnt2(lane.upgrade.idpclnt2), servers(lane.log.servers()),
      cst_tcp(&lane.upgrade.cst_tcp), tmr2(&lane.control.tmr2), TimerLogReceiver(&lane.log.TimerLogReceiver),
      Timer_enable(&lane.Timer_enable), Timer1(&lane.Timer1), tmr_udp(&lane.upgrade.tmr_udp),
      tmr_tcp(&lane.upgrade.tmr_tcp), tmr_timeout(&lane.upgrade.tmr_timeout) {}

void Tfrm_main::make_endpoints() {
    m_endpoints = std::make_unique<service::LaneEndpoints>();
    m_components = std::make_unique<Components>(*m_endpoints);
}

void Tfrm_main::FormCreate() {
    if (const auto build = base::executable_build_number())
        setWindowTitle(windowTitle() + QString::fromStdString(base::build_suffix(*build)));
}

void Tfrm_main::FormShow() { m_ui->PageControl1->setCurrentIndex(0); }

void Tfrm_main::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown_once) {
        m_shown_once = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        m_guard.run([this] { FormShow(); });
    }
}

// Keeps the designed arrangement when the window is resized: the tab control fills the client
// area, each group box spans its page and the memo fills the rest below it.
bool Tfrm_main::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        auto* page = static_cast<QWidget*>(watched);
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        for (QGroupBox* group : page->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
            group->resize(size.width(), group->height());
        if (QPlainTextEdit* memo = page->findChild<QPlainTextEdit*>(QString(), Qt::FindDirectChildrenOnly))
            memo->setGeometry(0, kGroupHeight, size.width(), std::max(0, size.height() - kGroupHeight));
        if (page == m_ui->ts2)
            m_ui->pb_update->resize(size.width() - 4, m_ui->pb_update->height());
    }
    return QWidget::eventFilter(watched, event);
}

void Tfrm_main::Button4Click() { m_log->clear_mmo1(); }
void Tfrm_main::btn_formatClick() { m_log->clear_mmo_info(); }
void Tfrm_main::Button5Click() { m_log->clear_mmo2(); }

} // namespace marovex::app
