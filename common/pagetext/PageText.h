#pragma once
// The visible text of a page node as the user reads it, and the test whether a node is
// visible at all. Shared by both deliverables (the extension's finder and the client).

#include <string>
#include <string_view>

#include "common/dom/Node.h"

namespace lintara::pagetext {

// Results of getText.
inline constexpr int kTextOk = 0;
inline constexpr int kTextNoChildren = 1;      // the node cannot hold children (text, comment)
inline constexpr int kTextNoChildList = 2;     // no node at all

// Appends the visible text of node's subtree to accumulator. preserve keeps white space
// as it is (the node is a PRE element); otherwise runs of white space are normalised.
int getText(std::u16string& accumulator, const dom::Node* node, int preserve);

// 1 when the element is shown: not a hidden input, no ancestor with display none, and the
// nearest decision of the visibility walk (computed hidden, or an inline value) says so.
// An element that has left its document counts as not visible.
int IsVisible(const dom::Node& element);

// Visibility of the nearest element at or above node; a node without one is not visible.
int NodeVisible(const dom::Node* node);

// The white-space class of the C runtime's wide character test.
bool IsWhiteSpace(char16_t c);

// Normalises white space: leading white space goes, every run shrinks to its first
// character, and a run that starts with carriage return and line feed keeps both.
std::u16string NormaliseText(std::u16string_view text);

// Appends text to accumulator under the join rule, so that line breaks and spaces at the
// seam are not doubled.
void AppendJoined(std::u16string& accumulator, std::u16string_view text);

}  // namespace lintara::pagetext
