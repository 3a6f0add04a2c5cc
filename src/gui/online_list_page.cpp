#include "gui/online_list_page.h"

#include "gui/handler_guard.h"
#include "net/udp_client.h"
#include "ui_frm_main.h"

namespace marovex::gui {

OnlineListPage::OnlineListPage(const PageContext& context, net::UdpClient& idpclnt1)
    : context_(context), idpclnt1_(idpclnt1) {
    auto& ui = context_.ui;
    context_.guard.connect(ui.btn_quyAll, &QPushButton::clicked, &context_.window, [this] { btn_quyAllClick(); });
    // `activated` comes only from the user's pick, never from a selection made by the code.
    context_.guard.connect(ui.cmb_IP, &QComboBox::activated, &context_.window, [this] { cmb_IPSelect(); });
}

void OnlineListPage::btn_quyAllClick() {
    clear();
    const auto request = discovery::kDiscoveryRequest;
    idpclnt1_.broadcast(QByteArray(request.data(), static_cast<qsizetype>(request.size())),
                        discovery::kDiscoveryPort);
}

void OnlineListPage::cmb_IPSelect() {
    auto& ui = context_.ui;
    model_.selected = ui.cmb_IP->currentIndex() >= 0 ? std::optional<std::size_t>(ui.cmb_IP->currentIndex())
                                                      : std::nullopt;
    const discovery::ChoiceEdits edits = discovery::user_choice_edits(ui.cmb_IP->currentText().toStdString());
    ui.edt_nip->setText(QString::fromStdString(edits.edt_nip));
    ui.edt_ip2->setText(QString::fromStdString(edits.edt_ip2));
    ui.edt_ngw->setText(QString::fromStdString(edits.edt_ngw));
}

void OnlineListPage::clear() { apply(discovery::apply_clear_rule(model_)); }

void OnlineListPage::add_answer(std::string_view address) { apply(discovery::apply_add_answer_rule(model_, address)); }

void OnlineListPage::add_sender(std::string_view address) { apply(discovery::apply_add_sender_rule(model_, address)); }

void OnlineListPage::apply(const discovery::ListChange& change) {
    QComboBox* list = context_.ui.cmb_IP;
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
