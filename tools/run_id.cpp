#include "tools/run_id.h"

#include "platform/env.h"
#include "platform/file.h"

namespace quarnel::tools {

const std::string& run_id_init()
{
    static const std::string id = std::to_string(platform::process_id()) + "-0";
    return id;
}

std::string run_scoped_name(std::string_view name)
{
    if (const auto run = platform::env_var("QUARNEL_RUN"))
        return *run + ":" + std::string(name);
    return std::string(name);
}

} // namespace quarnel::tools
