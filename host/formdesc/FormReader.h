#pragma once
// Applies form descriptions to a form: creates the components they declare, sets the properties
// they give, binds events to the form's published handlers and resolves references.
#include <vector>

#include "host/runtime/Component.h"
#include "host/runtime/FormValue.h"

namespace host {

// Applies the descriptions of root's class and its ancestors, the furthest ancestor first, so
// that a value in a derived form's description replaces its base form's. Descriptions are
// parsed once per text and kept. Throws EFormDescriptionError; root then owns whatever was
// created so far, and freeing it frees everything.
void ApplyFormDescriptions(TComponent& root);

// The same, for descriptions already parsed, applied in the order given.
void ReadForm(TComponent& root, const std::vector<const FormDescription*>& chain);

}  // namespace host
