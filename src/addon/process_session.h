#pragma once

#include "session/capture_session.h"

// The one capture session of the process, shared by every script
// environment (the main thread and each worker) that loads the module.
// It is never destroyed: a capture thread may still be inside it while the
// process exits.
CaptureSession& ProcessSession();
