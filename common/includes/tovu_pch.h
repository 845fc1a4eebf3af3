// Precompiled header of the library: the heavy third-party headers.
#pragma once

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
