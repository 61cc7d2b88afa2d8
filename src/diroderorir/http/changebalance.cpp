/*
 * Puts the balance id into the form as a plain string and returns the response of the POST.
 */
#include "diroderorir/http/changebalance.h"

namespace diroderorir::http {

platform::HttpResponse Changebalance::operator()(const std::string& balance_id) const
{
    platform::Form form;
    form.emplace_back("balance_id", balance_id);
    return _post(form);
}

}  // namespace diroderorir::http
