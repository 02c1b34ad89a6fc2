// Processor topology.
#pragma once

namespace kestrova::platform {

// Distinct (package, core) pairs among the online CPUs; 0 when the topology is unreadable.
int physical_cpu_count();

}  // namespace kestrova::platform
