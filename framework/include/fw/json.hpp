#pragma once
// The JSON value type used across the framework's interfaces.
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::json;
}
