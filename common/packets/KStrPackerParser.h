#pragma once
// Reader of the packet text form.

#include "common/packets/KBasePackerParser.h"

namespace lintara {

class KStrPackerParser : public KBasePackerParser {
public:
    // Result codes of Parse.
    static constexpr int kOk = 0;
    static constexpr int kMalformed = 3;

protected:
    // 0 when the data was read to its end (or to a zero byte); 3 for a field without a name,
    // a name whose ":" is not among its first 256 bytes, or a declared length that runs past
    // the end of the data. Fields read before a fault stay in the table.
    int Parse(const char* data, int length) override;
};

}  // namespace lintara
