#pragma once

// The printed monthly list of absent students, in the register layout of the school's lists.

#include "documents/document.h"
#include "documents/frame.h"
#include "schoollife/attendance.h"

namespace moranda {

// `yearLabel` is the school year's label ("2025–2026"), `today` the edition date (YYYY-MM-DD).
documents::Document absentListDocument(const documents::FrameSchool& school, const AbsentList& list,
    const std::string& yearLabel, const std::string& today);

}
