/*
 * Compares and hashes protobuf messages of any type through reflection, and moves their unknown
 * fields in and out as raw bytes. Equality walks the descriptor's fields, handing each to a
 * repeated or a singular comparison; both call back into messagesEqual for nested messages, so the
 * whole tree is covered. Hashing takes another route and works on the serialized form.
 */
#include "protocol/Messages.h"

#include <limits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>

namespace protocol {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Elements are compared by position, so [1, 2] and [2, 1] differ. Both messages must share one
// descriptor, which messagesEqual checks before calling.
bool repeatedElementsEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  const int size = ra->FieldSize(a, field);
  // Equal sizes also make every index below valid in both messages.
  if (size != rb->FieldSize(b, field)) return false;
  for (int i = 0; i < size; ++i) {
    // Starting from false makes a field type without a case count as different.
    bool equal = false;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: equal = ra->GetRepeatedInt32(a, field, i) == rb->GetRepeatedInt32(b, field, i); break;
      case FieldDescriptor::CPPTYPE_INT64: equal = ra->GetRepeatedInt64(a, field, i) == rb->GetRepeatedInt64(b, field, i); break;
      case FieldDescriptor::CPPTYPE_UINT32: equal = ra->GetRepeatedUInt32(a, field, i) == rb->GetRepeatedUInt32(b, field, i); break;
      case FieldDescriptor::CPPTYPE_UINT64: equal = ra->GetRepeatedUInt64(a, field, i) == rb->GetRepeatedUInt64(b, field, i); break;
      case FieldDescriptor::CPPTYPE_DOUBLE: equal = ra->GetRepeatedDouble(a, field, i) == rb->GetRepeatedDouble(b, field, i); break;
      case FieldDescriptor::CPPTYPE_FLOAT: equal = ra->GetRepeatedFloat(a, field, i) == rb->GetRepeatedFloat(b, field, i); break;
      case FieldDescriptor::CPPTYPE_BOOL: equal = ra->GetRepeatedBool(a, field, i) == rb->GetRepeatedBool(b, field, i); break;
      // The value getters return plain integers, so numbers the enum does not define can be
      // compared too.
      case FieldDescriptor::CPPTYPE_ENUM: equal = ra->GetRepeatedEnumValue(a, field, i) == rb->GetRepeatedEnumValue(b, field, i); break;
      case FieldDescriptor::CPPTYPE_STRING: equal = ra->GetRepeatedString(a, field, i) == rb->GetRepeatedString(b, field, i); break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        equal = messagesEqual(ra->GetRepeatedMessage(a, field, i), rb->GetRepeatedMessage(b, field, i));
        break;
    }
    if (!equal) return false;
  }
  return true;
}

bool singularFieldsEqual(const Message& a, const Message& b, const FieldDescriptor* field) {
  const Reflection* ra = a.GetReflection();
  const Reflection* rb = b.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return ra->GetInt32(a, field) == rb->GetInt32(b, field);
    case FieldDescriptor::CPPTYPE_INT64: return ra->GetInt64(a, field) == rb->GetInt64(b, field);
    case FieldDescriptor::CPPTYPE_UINT32: return ra->GetUInt32(a, field) == rb->GetUInt32(b, field);
    case FieldDescriptor::CPPTYPE_UINT64: return ra->GetUInt64(a, field) == rb->GetUInt64(b, field);
    case FieldDescriptor::CPPTYPE_DOUBLE: return ra->GetDouble(a, field) == rb->GetDouble(b, field);
    case FieldDescriptor::CPPTYPE_FLOAT: return ra->GetFloat(a, field) == rb->GetFloat(b, field);
    case FieldDescriptor::CPPTYPE_BOOL: return ra->GetBool(a, field) == rb->GetBool(b, field);
    case FieldDescriptor::CPPTYPE_ENUM: return ra->GetEnumValue(a, field) == rb->GetEnumValue(b, field);
    case FieldDescriptor::CPPTYPE_STRING: return ra->GetString(a, field) == rb->GetString(b, field);
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      // Presence counts for a nested message: unset differs from set but empty, although
      // GetMessage would return a default instance for the unset one. When both are unset there is
      // nothing to descend into.
      const bool presentA = ra->HasField(a, field);
      if (presentA != rb->HasField(b, field)) return false;
      return !presentA || messagesEqual(ra->GetMessage(a, field), rb->GetMessage(b, field));
    }
  }
  return false;
}

}  // namespace

bool messagesEqual(const Message& a, const Message& b) {
  const auto* descriptor = a.GetDescriptor();
  // Reflection may only be used with fields of the message's own type, so this check must come
  // before any field of a's descriptor is read from b.
  if (descriptor != b.GetDescriptor()) return false;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    const bool equal = field->is_repeated() ? repeatedElementsEqual(a, b, field)
                                            : singularFieldsEqual(a, b, field);
    if (!equal) return false;
  }
  // Fields the schema does not know are compared in encoded form, so the same unknown fields in
  // another order make the messages unequal.
  return unknownFieldBytes(a) == unknownFieldBytes(b);
}

std::size_t messageHash(const Message& message) {
  std::string encoded;
  {
    // The inner scope ends the coded stream before the string is hashed; its destructor hands back
    // the unused part of the output buffer, which would otherwise remain at the end of the string.
    google::protobuf::io::StringOutputStream output(&encoded);
    google::protobuf::io::CodedOutputStream coded(&output);
    // Without this, map entries may be written in a different order each time, and the same
    // content could hash differently.
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
  }
  return std::hash<std::string>{}(encoded);
}

std::string unknownFieldBytes(const Message& message) {
  std::string bytes;
  message.GetReflection()->GetUnknownFields(message).SerializeToString(&bytes);
  return bytes;
}

// Replaces the unknown fields and does not merge with them. On false the message is left with
// none, neither the old ones nor part of the new.
bool setUnknownFieldBytes(Message& message, std::string_view bytes) {
  google::protobuf::UnknownFieldSet* unknown = message.GetReflection()->MutableUnknownFields(&message);
  unknown->Clear();
  // The runtime takes an int length: a longer input would be cut to a prefix, never parsed whole.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  if (unknown->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return true;
  // Parsing may have stored the fields that came before the malformed one.
  unknown->Clear();
  return false;
}

std::string diagnosticDescription(const Message& message) {
  // full_name() includes the package, so message M in package p ends in ".p.M".
  return "NorvoVeskGuestAgentProtocol." + message.GetDescriptor()->full_name();
}

}  // namespace protocol
