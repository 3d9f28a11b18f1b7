/*
 * Holds the list dialog, which shows the links grouped around the clicked node so the user can
 * confirm and name a watch. The dialog reads and writes its owner's finder state (method,
 * container, level, found links). Fill reruns the search and outlines the results on the page. OK
 * and Cancel hand control back to the owner after the window is destroyed, and may run an event
 * loop.
 */
#include "extension/browser/KListDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "extension/browser/CNuboGetter.h"
#include "extension/browser/NuboConstants.h"

namespace lintara::browser {

KListDlg::KListDlg(CNuboGetter* owner, QWidget* ownerWindow) : KBaseDlg(kDialogList, ownerWindow), owner_(owner) {
    setWindowTitle(QString::fromUtf16(kCaptionListDialog));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf16(kTextListQuestion), this));

    list_ = AddControl<QTableWidget>(kCtlLinkList);
    list_->setColumnCount(3);
    list_->setHorizontalHeaderLabels({QString::fromUtf16(kColumnIndex), QString::fromUtf16(kColumnTitle),
                                      QString::fromUtf16(kColumnLink)});
    list_->setColumnWidth(0, 40);
    list_->setColumnWidth(1, 150);
    list_->setColumnWidth(2, 250);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->verticalHeader()->hide();
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->verticalHeader()->setDefaultSectionSize(20);
    layout->addWidget(list_, 1);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QString::fromUtf16(kTextNameLabel), this));
    nameEdit_ = AddControl<QLineEdit>(kCtlWatchName);
    nameRow->addWidget(nameEdit_, 1);
    layout->addLayout(nameRow);

    auto* bottom = new QHBoxLayout;
    allLinksBox_ = AddControl<QCheckBox>(kCtlAllLinks, QString::fromUtf16(kTextAllLinks));
    noDupBox_ = AddControl<QCheckBox>(kCtlNoTitleDup, QString::fromUtf16(kTextNoTitleDup));
    connect(allLinksBox_, &QCheckBox::clicked, this, [this] { OnAllLinksClicked(); });
    bottom->addWidget(allLinksBox_);
    bottom->addWidget(noDupBox_);
    bottom->addStretch(1);
    // The button is created so its id exists, but it stays hidden.
    QPushButton* transform = AddButton(kCtlTransform, QString::fromUtf16(kTextTransform));
    transform->hide();
    bottom->addWidget(transform);
    bottom->addWidget(AddButton(kIdOk, QString::fromUtf16(kTextOk), true));
    bottom->addWidget(AddButton(kIdCancel, QString::fromUtf16(kTextCancel)));
    layout->addLayout(bottom);
    resize(480, 290);
}

bool KListDlg::SetUp(const std::u16string& name, const dom::NodeRef& startNode) {
    name_ = name;
    startNode_ = startNode;
    // Method 3 is the all-links search, so the check box shows it as set. Any other method clears
    // it.
    allLinks_ = owner_->Method() == 3 ? 1 : 0;
    nameEdit_->setText(QString::fromStdU16String(name_));
    // The dialog refuses to set up when the edit does not hold the name unchanged. It beeps and
    // focuses the edit for correction.
    if (nameEdit_->text() != QString::fromStdU16String(name_)) {
        QApplication::beep();
        nameEdit_->setFocus();
        return false;
    }
    allLinksBox_->setChecked(allLinks_ == 1 || allLinks_ == 2);
    // Values 1 and 2 both count as checked. noRepeatedTitles_ keeps whatever an earlier
    // ReadControls stored.
    noDupBox_->setChecked(noRepeatedTitles_ == 1 || noRepeatedTitles_ == 2);
    return true;
}

void KListDlg::Fill() {
    // Outlines wait for the page, and the dialog may go meanwhile (its owner window closed).
    QPointer<KListDlg> self(this);
    owner_->RemoveOutlines();
    if (!self) return;
    analysis::KFoundLinkList& links = owner_->FoundLinks();
    // The search fills the found list, the container and the level, so these are reset first. A
    // level of -1 marks no level found.
    links.clear();
    owner_->Container() = nullptr;
    owner_->Level() = -1;
    owner_->Finder().FindGroup(startNode_.get(), links, analysis::FindMode::Collect, owner_->Method(),
                               &owner_->Container(), &owner_->Level());
    owner_->OutlineFoundLinks();
    if (!self) return;
    // Setting the row count to zero first deletes the previous items, so no stale rows remain when
    // the list shrinks.
    list_->setRowCount(0);
    list_->setRowCount(static_cast<int>(links.size()));
    for (size_t i = 0; i < links.size(); ++i) {
        const int row = static_cast<int>(i);
        // The first column shows the zero-based index into the found list, so the first link
        // appears as 0.
        list_->setItem(row, 0, new QTableWidgetItem(QString::number(row)));
        list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdU16String(links[i].text)));
        list_->setItem(row, 2, new QTableWidgetItem(QString::fromStdU16String(std::u16string(links[i].node->Href()))));
    }
}

void KListDlg::ReadControls() {
    name_ = nameEdit_->text().toStdU16String();
    allLinks_ = allLinksBox_->isChecked() ? 1 : 0;
    noRepeatedTitles_ = noDupBox_->isChecked() ? 1 : 0;
}

void KListDlg::OnAllLinksClicked() {
    ReadControls();
    // Ticking the box switches the owner to method 3, and clearing it switches to method 1. The
    // search then reruns at once with the new method.
    owner_->Method() = allLinks_ ? 3 : 1;
    Fill();
}

void KListDlg::OnCommand(int id) {
    // Once destroyed, this dialog may be deleted by any event loop the owner runs while it
    // waits for the page (removing the outlines does): nothing of it is touched after that.
    CNuboGetter* owner = owner_;
    if (id == kIdCancel) {
        // The owner drops its pointer before the window goes, so its closing steps never reach
        // this dialog.
        owner->ForgetListDialog();
        DestroyWindow();
        owner->ClosePageInteraction();
    } else if (id == kIdOk) {
        ReadControls();
        // The name and flag are copied out before DestroyWindow, because the owner's calls below
        // may delete this object. Ids other than OK and Cancel do nothing here.
        const std::u16string name = name_;
        const int noRepeatedTitles = noRepeatedTitles_;
        DestroyWindow();
        owner->NoTitleDup() = noRepeatedTitles;
        owner->SendWatchFromDialog(name);
    }
}

}  // namespace lintara::browser
