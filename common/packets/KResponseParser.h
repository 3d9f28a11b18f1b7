#pragma once
// Reader of the service's answer: an HTML table whose rows hold a name cell and a value cell.
// A name cell may carry "(length)" so a value can hold markup or ";".

#include "common/packets/KBasePackerParser.h"

namespace lintara {

class KResponseParser : public KBasePackerParser {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoTable = 2;
    static constexpr int kMalformed = 3;

protected:
    int Parse(const char* data, int length) override;
};

}  // namespace lintara
