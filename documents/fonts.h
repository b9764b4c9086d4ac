#pragma once

#include <string>
#include <vector>

typedef struct _PangoContext PangoContext;

// The embedded faces, written once to a private folder and registered with a font configuration that
// knows no other font, so a document is laid out the same on every workstation.
namespace moranda::documents::fonts {

// The file names of the embedded faces.
const std::vector<std::string>& files();

// Loads the faces on first call (thread-safe). Throws UserError "Police introuvable : <file>" when one is
// missing; a later call tries again.
void ensureLoaded();

// The calling thread's own layout context over the embedded faces (font maps and contexts are not shared
// between threads), with metrics left unhinted so that line breaks do not depend on a screen.
PangoContext* threadContext();

// Pango family names of the embedded faces.
inline constexpr const char* kSansFamily = "Inter";
inline constexpr const char* kSerifFamily = "DejaVu Serif";

}
