#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/packets/KResponseParser.h"

using lintara::KResponseParser;

TEST(KResponseParser, ReadsRowsOfNameAndValueCells) {
    struct Case {
        std::string input;
        int result;
        std::map<std::string, std::string> fields;
    };
    const Case cases[] = {
        {"<html><table><tr><td>Result</td><td>0</td></tr><tr><td>Data(5)</td><td>x;y:z</td></tr></table>",
         0, {{"Result", "0"}, {"Data", "x;y:z"}}},
        {"<p>no table here</p>", 2, {}},
        {"", 2, {}},
        {"<table><tr><td>Empty</td><td></td></tr></table>", 0, {{"Empty", ""}}},
        // A length lets the value hold markup, including "</td>".
        {"<table><tr><td>H(9)</td><td><b></td>x</td></tr><tr><td>N</td><td>1</td></tr>",
         0, {{"H", "<b></td>x"}, {"N", "1"}}},
        {"<table><tr><td>A</td><td>1</td></tr><tr><td>A</td><td>2</td></tr>", 0, {{"A", "2"}}},
        {"<table><tr><td></td><td>1</td></tr>", 3, {}},
        {"<table><tr><td>A</td><td>1</td></tr><tr><td>(3)</td><td>abc</td></tr>", 3, {{"A", "1"}}},
        // A row without a value cell, or a value without its end tag, ends the parse quietly.
        {"<table><tr><td>A</td><td>1</td></tr><tr><td>B</td>", 0, {{"A", "1"}}},
        {"<table><tr><td>A</td><td>1</td></tr><tr><td>B</td><td>unterminated", 0, {{"A", "1"}}},
        // A declared length beyond the data is refused, not read.
        {"<table><tr><td>A(100)</td><td>short</td></tr>", 3, {}},
        {"<table><tr><td>A()</td><td>v</td></tr>", 0, {{"A", "v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        KResponseParser p;
        EXPECT_EQ(p.Load(c.input), c.result);
        EXPECT_EQ((std::map<std::string, std::string>(p.Fields().begin(), p.Fields().end())), c.fields);
    }
}
