/*
 * Exposes the build's TV_CLIENT_VERSION macro as one shared string constant.
 */
#include "client-version.h"

const char kClientVersion[] = TV_CLIENT_VERSION;
