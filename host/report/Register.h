#pragma once

namespace host {
// Makes the report kit's components and the base report form known to the run-time.
void RegisterReportClasses();
}  // namespace host
