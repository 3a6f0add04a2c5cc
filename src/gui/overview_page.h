#pragma once

#include "gui/page_context.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class QTableWidgetItem;

namespace marovex::net {
class UdpClient;
}
namespace marovex::protocol {
struct ReplyEffects;
}

namespace marovex::gui {

// The lane at a glance ("【设备总览】"): a row per device of the online list with its versions,
// the time of its last log line and its log line count of this run. "查询全部版本" asks every
// listed device for its versions with the frame of "获取版本号", one device at a time (the next
// once the reply is in, or after a bound), so that each reply is known by the device asked and
// none is lost; the replies are logged by the reply poller as always. "导出CSV" saves the table.
// The rows and counts are brought up to date on a timer, so that a flood of log lines costs a
// map update per line and nothing on the screen.
class OverviewPage : public QObject {
    Q_OBJECT
public:
    OverviewPage(const PageContext& context, net::UdpClient& idpclnt1);

    // A device log line from `sender` (the log servers' sink).
    void log_line_from(std::string_view sender);
    // A framed reply that the poller applied.
    void reply_applied(const protocol::ReplyEffects& effects);

    void btn_verAllClick();
    void btn_exportCsvClick();

    // Brings rows and counts up to date now (the timer does it every half second).
    void refresh();

    // A device has this long to answer the version query before the next one is asked.
    static constexpr int kReplyBoundMs = 1500;
    // The pause between a reply and the next query.
    static constexpr int kSpacingMs = 20;

private:
    struct LogCount {
        std::int64_t lines = 0;
        std::int64_t last_ms = 0; // since the epoch
        bool fresh = false;       // lines came since the last refresh
        bool shown = true;        // the row shows these figures
    };

    void sync_rows();
    void show_counts();
    int row_of(const QString& address) const;
    int add_row(const QString& address);
    void set_cell(int row, int column, const QString& text, const QVariant& key = {});
    void ask_next();
    void no_reply();

    PageContext m_context;
    net::UdpClient& m_idpclnt1;
    QTimer m_refresh;
    QTimer m_reply_bound;
    bool m_rows_dirty = true;
    bool m_counts_pending = false; // counts changed since the last refresh
    std::map<std::string, LogCount, std::less<>> m_counts;
    std::pair<const std::string, LogCount>* m_last_sender = nullptr; // the entry of the last line's sender
    QStringList m_queue;                                             // devices still to ask
    QString m_asked;                                                 // the device whose reply is awaited
};

} // namespace marovex::gui
