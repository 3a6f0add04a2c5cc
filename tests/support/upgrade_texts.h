#pragma once

// The upgrade page's texts that its tests wait for: memo lines and the captions of btn_open.

#include <QString>

namespace marovex::testing {

inline const QString kConnecting = QStringLiteral("正在连接，请稍等...");
inline const QString kConnected = QStringLiteral("连接设备成功！");
inline const QString kConnectFailed = QStringLiteral("连接网络端口失败！");
inline const QString kTransferStarts = QStringLiteral("开始传送文件...");
inline const QString kTransferDone = QStringLiteral("下载完成，正在写入，请等待（约10秒）。");
inline const QString kLinkClosed = QStringLiteral("已关闭网络连接！");
inline const QString kLinkLost = QStringLiteral("连接已断开，升级未完成！");
inline const QString kOpenCaption = QStringLiteral("打开设备");
inline const QString kCloseCaption = QStringLiteral("关闭设备");

} // namespace marovex::testing
