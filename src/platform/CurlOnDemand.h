#pragma once

namespace platform {

// Makes the HTTP library refuse one option from now on as a release too old to know it does
// (CURLE_UNKNOWN_OPTION); 0 refuses none. For tests of what the REST client does on such a
// release.
void RefuseCurlOptionForTests(int option);

} // namespace platform
