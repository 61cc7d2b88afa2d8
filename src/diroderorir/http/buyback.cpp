/*
 * Wraps the option id in a one-element list as the form's single field and returns the response of
 * the POST.
 */
#include "diroderorir/http/buyback.h"

namespace diroderorir::http {

platform::HttpResponse Buyback::operator()(const std::string& option_id) const
{
    platform::Form form;
    form.emplace_back("option_id", std::vector<std::string>{option_id});
    return _post(form);
}

}  // namespace diroderorir::http
