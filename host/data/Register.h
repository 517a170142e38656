#pragma once

namespace host {

// Registers the data-access classes (fields, data sets, data source, query, the shared
// database module's components) with the class registry; the host calls it at start-up.
// Calling it again changes nothing.
void RegisterDataClasses();

}  // namespace host
