/*
 * Keeps the combo box of online devices in step with a list model. Scanning, clearing and arriving
 * addresses each run a model rule, and apply() replays the returned change on the widget. A user's
 * pick travels the other way, into the model's selection and the address fields.
 */
#include "gui/online_list_page.h"

#include "gui/handler_guard.h"
#include "net/udp_client.h"
#include "ui_frm_main.h"

namespace marovex::gui {

OnlineListPage::OnlineListPage(const PageContext& context, net::UdpClient& idpclnt1)
    : m_context(context), m_idpclnt1(idpclnt1) {
    auto& ui = m_context.ui;
    m_context.guard.connect(ui.btn_quyAll, &QPushButton::clicked, &m_context.window, [this] { btn_quyAllClick(); });
    // `activated` comes only from the user's pick, never from a selection made by the code.
    m_context.guard.connect(ui.cmb_IP, &QComboBox::activated, &m_context.window, [this] { cmb_IPSelect(); });
}

void OnlineListPage::btn_quyAllClick() {
    // Emptied before the request goes out, so the list then fills from what arrives after this
    // scan.
    clear();
    const auto request = discovery::kDiscoveryRequest;
    m_idpclnt1.broadcast(QByteArray(request.data(), static_cast<qsizetype>(request.size())), discovery::kDiscoveryPort);
}

void OnlineListPage::cmb_IPSelect() {
    auto& ui = m_context.ui;
    // Qt gives -1 when no entry is current; cast to std::size_t that would be a huge index, so it
    // is stored as no selection.
    m_model.selected =
        ui.cmb_IP->currentIndex() >= 0 ? std::optional<std::size_t>(ui.cmb_IP->currentIndex()) : std::nullopt;
    const discovery::ChoiceEdits edits = discovery::user_choice_edits(ui.cmb_IP->currentText().toStdString());
    ui.edt_nip->setText(QString::fromStdString(edits.edt_nip));
    ui.edt_ip2->setText(QString::fromStdString(edits.edt_ip2));
    ui.edt_ngw->setText(QString::fromStdString(edits.edt_ngw));
}

void OnlineListPage::clear() { apply(discovery::apply_clear_rule(m_model)); }

void OnlineListPage::add_answer(std::string_view address) { apply(discovery::apply_add_answer_rule(m_model, address)); }

void OnlineListPage::add_sender(std::string_view address) { apply(discovery::apply_add_sender_rule(m_model, address)); }

// The order matters: clear, append, then select, so that the selected index can name the entry
// just appended, such as index 0 after a clear.
void OnlineListPage::apply(const discovery::ListChange& change) {
    QComboBox* list = m_context.ui.cmb_IP;
    if (change.cleared) {
        list->clear();
        list->clearEditText();
    }
    if (change.appended)
        list->addItem(QString::fromStdString(*change.appended));
    if (change.selected) {
        const int index = static_cast<int>(*change.selected);
        list->setCurrentIndex(index);
        list->setEditText(list->itemText(index)); // also over text the user typed
    }
}

} // namespace marovex::gui
