#include "app/main_window.h"

#include "base/caption.h"
#include "base/log_writer.h"
#include "discovery/device_log.h"
#include "gui/device_commands_page.h"
#include "gui/device_logs_page.h"
#include "gui/online_list_page.h"
#include "gui/reply_poller.h"
#include "gui/upgrade_page.h"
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
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) ||
            !widget->accessibleDescription().isEmpty())
            continue;
        widget->setAccessibleDescription(name);
    }
#else
    Q_UNUSED(window);
#endif
}

} // namespace

Tfrm_main::Tfrm_main(std::unique_ptr<gui::Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::frm_main>()),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<gui::QtDialogs>(this)), guard_(*dialogs_) {
    static const bool window_role = [] { return QAccessible::installFactory(window_accessible), true; }();
    Q_UNUSED(window_role);
    ui_->setupUi(this);
    expose_object_names(*this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    apply_fonts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ui_->PageControl1);
    resize(612, 522);
    for (QWidget* page : {ui_->ts1, ui_->ts2, ui_->TabSheet1})
        page->installEventFilter(this);

    log_writer_ = std::make_unique<base::LogWriter>(
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdWString()), base::local_time_now);
    log_ = std::make_unique<gui::ActivityLog>(ui_->mmo1, ui_->mmo2, ui_->mmo_info,
                                         [this](std::string_view text) { log_writer_->write_log_line(text); },
                                         this);

    // Components activate in creation order: the two clients are open already (members), then
    // the four servers bind their ports, then the timers are armed.
    bind_servers();
    make_timers();

    const gui::PageContext context{*ui_, guard_, *dialogs_, *log_, *this};
    auto& c = components_;
    online_list_ = std::make_unique<gui::OnlineListPage>(context, c.idpclnt1);
    commands_ = std::make_unique<gui::DeviceCommandsPage>(context, c.idpclnt1, *c.Timer_enable, set_address_);
    poller_ = std::make_unique<gui::ReplyPoller>(context, c.idpclnt1, *c.tmr2, *c.Timer1, *online_list_, set_address_);
    device_logs_ =
        std::make_unique<gui::DeviceLogsPage>(context, c.servers, c.idpclnt1, *c.TimerLogReceiver, *online_list_);
    upgrade_page_ = std::make_unique<gui::UpgradePage>(context, *c.cst_tcp, c.idpclnt2,
                                                       gui::UpgradePage::Timers{*c.tmr_tcp, *c.tmr_udp, *c.tmr_timeout});

    guard_.connect(ui_->Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    guard_.connect(ui_->btn_format, &QPushButton::clicked, this, [this] { btn_formatClick(); });
    guard_.connect(ui_->Button5, &QPushButton::clicked, this, [this] { Button5Click(); });

    guard_.run([this] { FormCreate(); });
}

Tfrm_main::~Tfrm_main() = default;

void Tfrm_main::apply_fonts() {
    setFont(designed_font(12));
    ui_->mmo_info->setFont(designed_font(15));
    // Labels size themselves to their caption.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    // The hidden synchronisation list shows its text without a selected item.
    for (QComboBox* box : {ui_->ComboBox1, ui_->ComboBox5}) {
        box->setCurrentIndex(-1);
        box->setEditText(QStringLiteral("不使用同步"));
    }
}

void Tfrm_main::bind_servers() {
    const auto& ports = discovery::kDeviceLogPorts;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        auto* server = new net::UdpServer(QStringLiteral("IdUDPServer%1").arg(i + 1), ports[i], this);
        server->bind();
        components_.servers[i] = server;
    }
    components_.cst_tcp = new net::TcpLink(this);
}

void Tfrm_main::make_timers() {
    auto timer = [this](const char* name, int interval, bool enabled) {
        auto* t = new QTimer(this);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        if (enabled)
            t->start();
        return t;
    };
    components_.tmr2 = timer("tmr2", 100, true);
    components_.TimerLogReceiver = timer("TimerLogReceiver", 3000, true);
    components_.Timer_enable = timer("Timer_enable", 3000, false);
    components_.Timer1 = timer("Timer1", 600, false);
    components_.tmr_udp = timer("tmr_udp", 600, false);
    components_.tmr_tcp = timer("tmr_tcp", 4200, false);
    components_.tmr_timeout = timer("tmr_timeout", 2000, false);
}

void Tfrm_main::FormCreate() {
    if (const auto build = base::executable_build_number())
        setWindowTitle(windowTitle() + QString::fromStdString(base::build_suffix(*build)));
}

void Tfrm_main::FormShow() { ui_->PageControl1->setCurrentIndex(0); }

void Tfrm_main::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_once_) {
        shown_once_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        guard_.run([this] { FormShow(); });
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
        if (page == ui_->ts2)
            ui_->pb_update->resize(size.width() - 4, ui_->pb_update->height());
    }
    return QWidget::eventFilter(watched, event);
}

void Tfrm_main::Button4Click() { log_->clear_mmo1(); }
void Tfrm_main::btn_formatClick() { log_->clear_mmo_info(); }
void Tfrm_main::Button5Click() { log_->clear_mmo2(); }

} // namespace marovex::app
