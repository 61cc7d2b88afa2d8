#pragma once
// Every text that stands in a trade record in place of an expiry date (a
// refusal, an order without an answer or a result, a news pause), made by
// the code that writes it; the texts with a part of their own (a symbol, a
// reason, an amount) made with a sample of that part.
#include <string>
#include <vector>

namespace test_support {

struct RecordText {
    std::string name;  // what the text says, for test messages
    std::string text;
};

std::vector<RecordText> every_record_text();

}  // namespace test_support
