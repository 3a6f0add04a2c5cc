/*
 * Keeps the combo box and a plain model of the same list in step. A change made by the program
 * runs a rule on the model first, and apply then repeats the returned ListChange on the widget. A
 * pick by the user goes the other way: the handler copies the widget's index into the model and
 * fills the address edits from the chosen text.
 */
#include "discovery/online_list_page.h"

#include "shell/main_window.h"
#include "ui_frm_main.h"

namespace marovex::discovery {

OnlineListPage::OnlineListPage(shell::Tfrm_main& window) : window_(window) {
    auto& ui = window_.ui();
    window_.guard().connect(ui.btn_quyAll, &QPushButton::clicked, &window_, [this] { btn_quyAllClick(); });
    // `activated` comes only from the user's pick, never from a selection made by the code.
    window_.guard().connect(ui.cmb_IP, &QComboBox::activated, &window_, [this] { cmb_IPSelect(); });
}

void OnlineListPage::btn_quyAllClick() {
    clear();
    window_.components().idpclnt1.broadcast(QByteArrayLiteral("AA"), kDiscoveryPort);
}

void OnlineListPage::cmb_IPSelect() {
    auto& ui = window_.ui();
    // An index of -1 means no current entry and becomes nullopt; cast to size_t it would be a huge
    // position.
    model_.selected = ui.cmb_IP->currentIndex() >= 0 ? std::optional<std::size_t>(ui.cmb_IP->currentIndex())
                                                      : std::nullopt;
    const ChoiceEdits edits = user_choice_edits(ui.cmb_IP->currentText().toStdString());
    ui.edt_nip->setText(QString::fromStdString(edits.edt_nip));
    ui.edt_ip2->setText(QString::fromStdString(edits.edt_ip2));
    ui.edt_ngw->setText(QString::fromStdString(edits.edt_ngw));
}

void OnlineListPage::clear() { apply(apply_clear_rule(model_)); }

void OnlineListPage::add_answer(std::string_view address) { apply(apply_add_answer_rule(model_, address)); }

void OnlineListPage::add_sender(std::string_view address) { apply(apply_add_sender_rule(model_, address)); }

void OnlineListPage::apply(const ListChange& change) {
    QComboBox* list = window_.ui().cmb_IP;
    if (change.cleared) {
        list->clear();
        list->clearEditText();
    }
    if (change.appended)
        list->addItem(QString::fromStdString(*change.appended));
    if (change.selected) {
        // The index counts an entry just appended: after three entries a new sender is number 3,
        // which exists only once addItem has run.
        const int index = static_cast<int>(*change.selected);
        list->setCurrentIndex(index);
        list->setEditText(list->itemText(index)); // also over text the user typed
    }
}

} // namespace marovex::discovery
