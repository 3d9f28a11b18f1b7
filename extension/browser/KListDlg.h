#pragma once
// KListDlg: the confirmation dialog (207). Lists the group around the clicked link, lets the
// user name the watch, switch to the container method ("表中所有链接") and ask for no repeated
// titles; OK hands the watch over, Cancel closes the page interaction. The group, its
// container, level and method live in the owner, which the page scan shares.

#include <string>

#include "common/dom/Node.h"
#include "extension/browser/KBaseDlg.h"

class QCheckBox;
class QLineEdit;
class QTableWidget;

namespace lintara::browser {

class CNuboGetter;

class KListDlg : public KBaseDlg {
public:
    KListDlg(CNuboGetter* owner, QWidget* ownerWindow);

    // Name, start node and the check boxes. False (after a beep) when the name could not be set.
    bool SetUp(const std::u16string& name, const dom::NodeRef& startNode);
    // Finds the group with the owner's method, outlines it and lists it.
    void Fill();
    void OnCommand(int id) override;

    const std::u16string& Name() const { return name_; }
    int AllLinks() const { return allLinks_; }
    int NoRepeatedTitles() const { return noRepeatedTitles_; }

private:
    void ReadControls();
    void OnAllLinksClicked();

    CNuboGetter* owner_;
    dom::NodeRef startNode_;
    std::u16string name_;
    int allLinks_ = 0;
    int noRepeatedTitles_ = 0;
    QTableWidget* list_;
    QLineEdit* nameEdit_;
    QCheckBox* allLinksBox_;
    QCheckBox* noDupBox_;
};

}  // namespace lintara::browser
