// The lines `queue` and `remove-credit` append to the download queue and the upload removal
// list, in the form the door reads them back.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::editor {

// "NAME|PATH|DESCRIPTION|FLAG|", FLAG "Y" (delete the file once sent) or "N" (keep it).
// Throws Refusal for an empty field or one holding "|" or a control byte.
std::string queue_line(std::string_view name, std::string_view path, std::string_view description,
                       bool delete_after_send);

// "NAME:FILES:KB:NOTE". Files and kilobytes are numbers of at least 0, not both 0; the name
// may not hold ":" and no field a control byte. Throws Refusal otherwise.
std::string removal_line(std::string_view name, std::string_view files, std::string_view kilobytes,
                         std::string_view note);

}  // namespace quorvane::editor
