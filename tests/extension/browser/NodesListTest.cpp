// The extension's element collection over found links: the contract COM callers rely on.

#include <gtest/gtest.h>

#include "extension/browser/KYNodesList.h"
#include "tests/support/SmallPages.h"

namespace lintara::browser {
namespace {

using com::Variant;
using lintara::testing::SmallListPage;

// Each call returns the shared small list page from the test support.
std::shared_ptr<const dom::Document> SmallPage() { return SmallListPage(); }

// Three links appended in page order make the list. item ignores its first argument and resolves
// the second: 0 and 2 hit, while 3 and -1 lie outside 0..2 and give E_INVALIDARG.
TEST(KYNodesList, ItemAndLengthFollowTheCollectionContract) {
    auto doc = SmallPage();
    ASSERT_TRUE(doc);
    auto list = com::ComPtr<KYNodesList>::Make();
    const auto links = doc->ElementsByTagName(u"A");
    for (const dom::Node* l : links) list->Append(doc->Share(l));
    int32_t length = -1;
    EXPECT_EQ(list->get_length(&length), com::S_OK);
    EXPECT_EQ(length, 3);
    const struct { Variant index; com::HRESULT hr; } cases[] = {
        {Variant::Int(0), com::S_OK},
        {Variant::Int(2), com::S_OK},
        {Variant::Int(3), com::E_INVALIDARG},
        {Variant::Int(-1), com::E_INVALIDARG},
        {Variant::Text(u"1"), com::S_OK},  // the payload is read as it is: 0
    };
    for (const auto& c : cases) {
        dom::NodeRef node;
        // The name argument is always "ignored" text here; 319 shows that an Int name does not
        // change which node comes back.
        EXPECT_EQ(list->item(Variant::Text(u"ignored"), c.index, &node), c.hr);
        if (c.hr == com::S_OK) {
            // For the text case, lVal reads as 0, so links[0] is expected.
            EXPECT_EQ(node.get(), links[static_cast<size_t>(c.index.lVal)]);
        }
    }
    dom::NodeRef viaName;
    EXPECT_EQ(list->item(Variant::Int(2), Variant::Int(1), &viaName), com::S_OK);
    EXPECT_EQ(viaName.get(), links[1]);
    std::u16string s;
    // Members of the collection interface outside item and get_length answer E_INVALIDARG.
    EXPECT_EQ(list->toString(&s), com::E_INVALIDARG);
    EXPECT_EQ(list->put_length(1), com::E_INVALIDARG);
    EXPECT_EQ(list->_newEnum(), com::E_INVALIDARG);
    EXPECT_EQ(list->tags(Variant::Text(u"A")), com::E_INVALIDARG);
    EXPECT_EQ(list->get_length(nullptr), com::E_POINTER);

    auto empty = com::ComPtr<KYNodesList>::Make();
    // The list holds a null entry, so asking for it gives E_UNEXPECTED instead of a node.
    empty->Append(nullptr);
    dom::NodeRef none;
    EXPECT_EQ(empty->item(Variant{}, Variant::Int(0), &none), com::E_UNEXPECTED);
}

// The document goes out of scope after its link is appended; the entry must still reach its node,
// Href and owner document.
TEST(KYNodesList, EntriesKeepTheirDocumentAlive) {
    auto list = com::ComPtr<KYNodesList>::Make();
    {
        auto doc = SmallPage();
        ASSERT_TRUE(doc);
        list->Append(doc->Share(doc->ElementsByTagName(u"A")[1]));
    }
    dom::NodeRef node;
    ASSERT_EQ(list->item(Variant{}, Variant::Int(0), &node), com::S_OK);
    EXPECT_EQ(node->Href(), u"http://h/1");
    EXPECT_EQ(node->OwnerDocument().Url(), u"http://h/");
}

}  // namespace
}  // namespace lintara::browser
