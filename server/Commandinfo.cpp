#include "server/Commandinfo.h"

#include "platform/core/SysUtils.h"

std::string SessionValue(std::string_view text, std::string_view name)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos && vcl::SameText(line.substr(0, equals), name))
            return std::string(line.substr(equals + 1));
        if (end == text.size()) break;
        // CR LF is one line end.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return {};
}

std::string SessionLine(std::string_view name, std::string_view value)
{
    std::string line;
    line.reserve(name.size() + value.size() + 3);
    line.append(name).append("=").append(value).append("\r\n");
    return line;
}
