#include "config/InstallDefaults.h"

TInstallDefaults& InstallDefaults()
{
    static TInstallDefaults defaults;
    return defaults;
}
