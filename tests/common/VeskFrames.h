#pragma once

#include "e2e/support/VeskFrames.h"

namespace testsupport {

// Frames as clients, devices and other servers send them; one builder
// serves the unit and the end-to-end tests.
using e2e::frames::command;
using e2e::frames::frame;
using e2e::frames::linkInfo;

} // namespace testsupport
