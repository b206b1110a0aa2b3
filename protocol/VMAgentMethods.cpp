/*
 * Builds a new string on each call; path() only adds the leading slash to fullyQualifiedMethod().
 */
#include "protocol/VMAgentMethods.h"

namespace protocol {

std::string MethodDescriptor::fullyQualifiedMethod() const {
  std::string name(service.fullyQualifiedService);
  name += '/';
  name += method;
  return name;
}

std::string MethodDescriptor::path() const { return "/" + fullyQualifiedMethod(); }

}  // namespace protocol
