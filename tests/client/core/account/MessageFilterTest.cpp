#include "client/core/account/MessageFilter.h"

#include <gtest/gtest.h>

namespace lintara::account {
namespace {

TEST(SplitWords, OnlyTheBlankSeparates) {
    struct Case {
        std::u16string text;
        FilterWords words;
    };
    const Case cases[] = {
        {u"", {}},
        {u"    ", {}},  // blanks alone: no filter
        {u"foo", {u"foo"}},
        {u"foo  bar", {u"foo", u"bar"}},
        {u"  foo bar  ", {u"foo", u"bar"}},
        {u"a\tb", {u"a\tb"}},                       // a tab belongs to the word
        {u"新闻\u3000体育 财经", {u"新闻\u3000体育", u"财经"}},  // so does the ideographic space
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SplitWords(cases[i].text), cases[i].words);
    }
}

TEST(ContainsAnyWord, DecidesWhichMessagesPopUp) {
    using Text = std::optional<std::u16string_view>;
    struct Case {
        FilterWords words;
        Text title;
        Text url;
        bool shown;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, true},  // no filter: everything passes
        {{u"foo"}, u"All about FOO", u"http://x/", true},
        {{u"FoO"}, u"foo", u"http://x/", true},
        {{u"foo"}, u"nothing", u"http://x/foo.html", true},
        {{u"foo"}, u"nothing", u"http://x/", false},
        {{u"foo"}, u"foo", std::nullopt, false},     // no URL: never shown while filtering
        {{u"foo"}, std::nullopt, u"http://foo/", false},
        {{u"bar", u"体育"}, u"今日体育新闻", u"http://x/", true},
        {{u""}, u"anything", u"http://x/", false},  // an empty word never matches
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        EXPECT_EQ(ContainsAnyWord(c.words, c.title, c.url), c.shown);
    }
}

}  // namespace
}  // namespace lintara::account
