#pragma once
// Hand-made page snapshots for tests that need a few laid-out elements but no rendered page.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dom/SnapshotDocument.h"

namespace lintara::testing {

// #document > HTML > BODY > UL > 3 × LI > A, laid out in a column; the links lead to
// http://h/0, http://h/1 and http://h/2.
inline std::shared_ptr<const dom::Document> SmallListPage(const std::string& url = "http://h/") {
    std::string items;
    for (int i = 0; i < 3; ++i) {
        if (i) items += ",";
        const std::string y = std::to_string(20 * i);
        items += R"({"k":1,"n":"LI","u":)" + std::to_string(10 + 2 * i) + R"(,"s":["list-item","visible","16px"],"o":[40,)" + y +
                 R"(,100,20],"p":2,"ch":[{"k":1,"n":"A","u":)" + std::to_string(11 + 2 * i) +
                 R"(,"s":["inline","visible","16px"],"o":[40,)" + y + R"(,50,18],"p":2,"r":"http://h/)" + std::to_string(i) +
                 R"(","ch":[{"k":3,"n":"#text","x":"link )" + std::to_string(i) + R"("}]}]})";
    }
    const std::string json = R"({"format":"lintara-snapshot","version":1,"url":")" + url + R"(","title":"t","root":{"k":9,"n":"#document","ch":[
        {"k":1,"n":"HTML","u":1,"s":["block","visible","16px"],"o":[0,0,800,60],"ch":[
        {"k":1,"n":"BODY","u":2,"s":["block","visible","16px"],"o":[8,6,800,60],"ch":[
        {"k":1,"n":"UL","u":3,"s":["block","visible","16px"],"o":[0,0,800,60],"p":2,"ch":[)" + items + "]}]}]}]}}";
    std::string error;
    auto doc = dom::ParseSnapshot(json, &error);
    EXPECT_TRUE(doc) << error;
    return doc;
}

}  // namespace lintara::testing
