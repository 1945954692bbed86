#include "uninstall-helper.h"

#include "desktop-integration.h"
#include "running-instance.h"

void removeUserData()
{
    stopRunningInstance();
    setAutoStart(false);
}
