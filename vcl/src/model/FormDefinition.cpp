/*
 * Builds the message as "file:line: what" and keeps file and line separately as well.
 */
#include "vcl/FormDefinition.h"

#include <string>
#include <utility>

namespace vcl {

FormDefinitionError::FormDefinitionError(std::string file, int line, std::string what)
    : Exception(file + ":" + std::to_string(line) + ": " + what), file_(std::move(file)), line_(line)
{}

}  // namespace vcl
