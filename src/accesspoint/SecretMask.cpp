#include "accesspoint/SecretMask.h"

#include "platform/Exception.h"
#include "platform/Json.h"

#include <algorithm>

namespace {

// The secret as it stands between the quotes of a JSON string; "" when it is no UTF-8 text.
std::string JsonEscaped(const std::string& secret)
{
    try {
        const std::string object = platform::JsonStringObject({{"s", secret}});
        // {"s":"<escaped>"}
        return object.substr(6, object.size() - 8);
    } catch (const platform::Exception&) {
        return {};
    }
}

void ReplaceAll(std::string& text, const std::string& secret)
{
    const std::string_view mask = kSecretMask;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
}

} // namespace

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets)
{
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        forms.push_back(secret);
        if (std::string escaped = JsonEscaped(secret); !escaped.empty() && escaped != secret)
            forms.push_back(std::move(escaped));
    }
    std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string masked(text);
    for (const std::string& form : forms)
        ReplaceAll(masked, form);
    return masked;
}
