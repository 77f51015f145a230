#include "addon/process_session.h"

#include "addon/never_destroyed.h"

CaptureSession& ProcessSession() {
    static NeverDestroyed<CaptureSession> session;
    return session.get();
}
