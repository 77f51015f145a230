/*
 * Keeps one failure text per thread, empty until first set.
 */
#include "platform/portal/portal_failure.h"

std::string& PortalFailure() {
    thread_local std::string text;
    return text;
}
