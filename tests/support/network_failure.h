#pragma once
// A call on a thread of its own that is to fail for want of an answer: its
// future holds the text of the platform::NetworkError the call threw, or
// "an answer" when it threw none.
#include "platform/errors.h"

#include <future>
#include <string>
#include <utility>

namespace test_support {

template <class Call>
std::future<std::string> network_failure_of(Call call)
{
    return std::async(std::launch::async, [call = std::move(call)]() mutable -> std::string {
        try {
            call();
            return "an answer";
        } catch (const platform::NetworkError& e) {
            return e.what();
        }
    });
}

}  // namespace test_support
