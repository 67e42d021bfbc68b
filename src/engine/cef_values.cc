/*
 * Keeps a tree of typed values and turns it into JSON and back. A value holds one variant;
 * dictionaries and lists hold references to such values, and their typed getters and setters pass
 * through GetValue and Slot to the value's own methods, so type rules are settled in one place.
 * Containers never store a null reference: a missing child is a value of type VTYPE_NULL, and
 * comparing, copying and converting rely on that when they follow children unchecked. Those
 * operations recurse through the whole tree without remembering visited nodes, so a container must
 * not end up inside itself.
 */
#include "engine/cef_values.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/cef_parser.h"

using json = nlohmann::json;

// ---- CefValue ----

CefRefPtr<CefValue> CefValue::Create() {
  CefRefPtr<CefValue> value = new CefValue();
  // A default-built variant sits on std::monostate, which GetType reports as VTYPE_INVALID.
  // Assigning nullptr moves it to the second alternative, so new values start as VTYPE_NULL.
  value->data_ = nullptr;
  return value;
}

cef_value_type_t CefValue::GetType() const {
  // The case numbers are the positions of the alternatives in Data. Adding or reordering an
  // alternative there means changing this switch too, or types get reported wrongly without a
  // compile error.
  switch (data_.index()) {
    case 0: return VTYPE_INVALID;
    case 1: return VTYPE_NULL;
    case 2: return VTYPE_BOOL;
    case 3: return VTYPE_INT;
    case 4: return VTYPE_DOUBLE;
    case 5: return VTYPE_STRING;
    case 6: return VTYPE_BINARY;
    case 7: return VTYPE_DICTIONARY;
    case 8: return VTYPE_LIST;
  }
  return VTYPE_INVALID;
}

bool CefValue::GetBool() const {
  // std::get_if gives a null pointer when another alternative is held, where std::get would throw,
  // so a type mismatch ends in the default value.
  const bool* v = std::get_if<bool>(&data_);
  return v ? *v : false;
}

// No conversion from double takes place: a value holding 5.0 gives 0 here. This matters for
// numbers from JSON, because FromJson stores those outside the int range as doubles.
int CefValue::GetInt() const {
  const int* v = std::get_if<int>(&data_);
  return v ? *v : 0;
}

double CefValue::GetDouble() const {
  if (const double* v = std::get_if<double>(&data_)) return *v;
  // An int is widened, since FromJson stores a whole number such as 3 as an int even where the
  // reader expects a double.
  if (const int* v = std::get_if<int>(&data_)) return *v;
  return 0.0;
}

CefString CefValue::GetString() const {
  const std::string* v = std::get_if<std::string>(&data_);
  return v ? CefString(*v) : CefString();
}

CefRefPtr<CefBinaryValue> CefValue::GetBinary() const {
  const auto* v = std::get_if<CefRefPtr<CefBinaryValue>>(&data_);
  return v ? *v : nullptr;
}

CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const {
  const auto* v = std::get_if<CefRefPtr<CefDictionaryValue>>(&data_);
  return v ? *v : nullptr;
}

CefRefPtr<CefListValue> CefValue::GetList() const {
  const auto* v = std::get_if<CefRefPtr<CefListValue>>(&data_);
  return v ? *v : nullptr;
}

bool CefValue::SetNull() {
  data_ = nullptr;
  return true;
}
bool CefValue::SetBool(bool value) {
  data_ = value;
  return true;
}
bool CefValue::SetInt(int value) {
  data_ = value;
  return true;
}
bool CefValue::SetDouble(double value) {
  data_ = value;
  return true;
}
bool CefValue::SetString(const CefString& value) {
  data_ = value.ToString();
  return true;
}
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> value) {
  // A null reference is stored as VTYPE_NULL, so a value of type VTYPE_BINARY always has an object
  // behind it. SetDictionary and SetList keep the same rule, and IsEqual, Copy and ToJson depend
  // on it.
  if (!value) return SetNull();
  data_ = value;
  return true;
}
bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  if (!value) return SetNull();
  data_ = value;
  return true;
}
bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  if (!value) return SetNull();
  data_ = value;
  return true;
}

bool CefValue::IsEqual(CefRefPtr<CefValue> that) const {
  // Types are compared before contents, so int 1 and double 1.0 are unequal even though GetDouble
  // gives 1.0 for both. Once the types match, the getters below cannot return null for container
  // types.
  if (!that || that->GetType() != GetType()) return false;
  switch (GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: return true;
    case VTYPE_BOOL: return GetBool() == that->GetBool();
    case VTYPE_INT: return GetInt() == that->GetInt();
    case VTYPE_DOUBLE: return GetDouble() == that->GetDouble();
    case VTYPE_STRING: return GetString() == that->GetString();
    case VTYPE_BINARY: return GetBinary()->IsEqual(that->GetBinary());
    case VTYPE_DICTIONARY: return GetDictionary()->IsEqual(that->GetDictionary());
    case VTYPE_LIST: return GetList()->IsEqual(that->GetList());
  }
  return false;
}

CefRefPtr<CefValue> CefValue::Copy() const {
  CefRefPtr<CefValue> copy = Create();
  switch (GetType()) {
    case VTYPE_BINARY: copy->SetBinary(GetBinary()->Copy()); break;
    // Passing false keeps empty children, so the copy has the same shape as the source.
    case VTYPE_DICTIONARY: copy->SetDictionary(GetDictionary()->Copy(false)); break;
    case VTYPE_LIST: copy->SetList(GetList()->Copy()); break;
    // The remaining alternatives are held by value inside the variant, so assigning it already
    // makes an independent copy.
    default: copy->data_ = data_; break;
  }
  return copy;
}

// ---- CefDictionaryValue ----

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  // With equal sizes and unique keys, finding each of our keys in the other map is enough; no
  // second pass in the other direction is needed.
  if (!that || that->values_.size() != values_.size()) return false;
  for (const auto& [key, value] : values_) {
    auto it = that->values_.find(key);
    if (it == that->values_.end() || !value->IsEqual(it->second)) return false;
  }
  return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> copy = Create();
  for (const auto& [key, value] : values_) {
    if (exclude_empty_children) {
      // The size tested is that of the source child, before anything inside it is dropped. With
      // the flag set, {"a":{"b":{}}} becomes {"a":{}}: a holds one entry and is kept, then the
      // nested copy leaves out b.
      if (value->GetType() == VTYPE_DICTIONARY && value->GetDictionary()->GetSize() == 0) continue;
      if (value->GetType() == VTYPE_LIST && value->GetList()->GetSize() == 0) continue;
    }
    // Dictionaries are copied here and not through CefValue::Copy, which would pass false and lose
    // the flag for deeper levels. Lists do take that path, so empty children inside a list are
    // kept.
    if (value->GetType() == VTYPE_DICTIONARY) {
      CefRefPtr<CefValue> child = CefValue::Create();
      child->SetDictionary(value->GetDictionary()->Copy(exclude_empty_children));
      copy->values_[key] = child;
    } else {
      copy->values_[key] = value->Copy();
    }
  }
  return copy;
}

bool CefDictionaryValue::Clear() {
  values_.clear();
  return true;
}
bool CefDictionaryValue::HasKey(const CefString& key) const { return values_.count(key.ToString()) > 0; }
// Whatever the caller's vector held before is discarded. The order comes from std::map, which
// keeps its keys sorted.
bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  for (const auto& entry : values_) keys.emplace_back(entry.first);
  return true;
}
bool CefDictionaryValue::Remove(const CefString& key) { return values_.erase(key.ToString()) > 0; }

CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  auto it = values_.find(key.ToString());
  return it == values_.end() ? nullptr : it->second;
}
cef_value_type_t CefDictionaryValue::GetType(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  // An absent key gives VTYPE_INVALID, while a key that holds null gives VTYPE_NULL. The typed
  // getters below do not show this difference: both cases yield their default.
  return v ? v->GetType() : VTYPE_INVALID;
}
bool CefDictionaryValue::GetBool(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v && v->GetBool();
}
int CefDictionaryValue::GetInt(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetInt() : 0;
}
double CefDictionaryValue::GetDouble(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetDouble() : 0.0;
}
CefString CefDictionaryValue::GetString(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const {
  CefRefPtr<CefValue> v = GetValue(key);
  return v ? v->GetList() : nullptr;
}

// Puts a fresh value under the key, replacing an existing one, for the typed setters to fill. The
// old object is not modified, so a reference obtained earlier from GetValue keeps its former
// content and is no longer part of the dictionary.
CefRefPtr<CefValue> CefDictionaryValue::Slot(const CefString& key) {
  CefRefPtr<CefValue> value = CefValue::Create();
  values_[key.ToString()] = value;
  return value;
}
bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  // Refusing null keeps the map free of null references; an entry already under the key stays as
  // it was. Otherwise the object itself is stored, so later changes to it show up here.
  if (!value) return false;
  values_[key.ToString()] = value;
  return true;
}
bool CefDictionaryValue::SetNull(const CefString& key) { return Slot(key)->SetNull(); }
bool CefDictionaryValue::SetBool(const CefString& key, bool value) { return Slot(key)->SetBool(value); }
bool CefDictionaryValue::SetInt(const CefString& key, int value) { return Slot(key)->SetInt(value); }
bool CefDictionaryValue::SetDouble(const CefString& key, double value) { return Slot(key)->SetDouble(value); }
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return Slot(key)->SetString(value);
}
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  return Slot(key)->SetBinary(value);
}
// A null child does not remove the key: Slot has already created the entry, and it stays as
// VTYPE_NULL.
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  return Slot(key)->SetDictionary(value);
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  return Slot(key)->SetList(value);
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that || that->values_.size() != values_.size()) return false;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (!values_[i]->IsEqual(that->values_[i])) return false;
  }
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  for (const auto& value : values_) copy->values_.push_back(value->Copy());
  return copy;
}

// Growth is done by the loop, which adds real values of type VTYPE_NULL. Letting resize grow the
// vector would fill it with null references, which IsEqual and Copy would then dereference.
bool CefListValue::SetSize(size_t size) {
  while (values_.size() < size) values_.push_back(CefValue::Create());
  // After the loop the vector has at least the wanted size, so this only ever shortens it.
  values_.resize(size);
  return true;
}
bool CefListValue::Clear() {
  values_.clear();
  return true;
}
// Later elements move down by one, so indexes a caller has kept beyond this one no longer match.
bool CefListValue::Remove(size_t index) {
  if (index >= values_.size()) return false;
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}
CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
  return index < values_.size() ? values_[index] : nullptr;
}
cef_value_type_t CefListValue::GetType(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetType() : VTYPE_INVALID;
}
bool CefListValue::GetBool(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v && v->GetBool();
}
int CefListValue::GetInt(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetInt() : 0;
}
double CefListValue::GetDouble(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetDouble() : 0.0;
}
CefString CefListValue::GetString(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  CefRefPtr<CefValue> v = GetValue(index);
  return v ? v->GetList() : nullptr;
}

// Like the dictionary's Slot, but it can grow the list first. Writing index 5 of a list with 2
// elements calls SetSize(6), which fills 2 to 5 with nulls, and then 5 gets its own fresh value.
CefRefPtr<CefValue> CefListValue::Slot(size_t index) {
  if (index >= values_.size()) SetSize(index + 1);
  values_[index] = CefValue::Create();
  return values_[index];
}
bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
  // Checked before growing, so a refused call leaves the length unchanged.
  if (!value) return false;
  if (index >= values_.size()) SetSize(index + 1);
  values_[index] = value;
  return true;
}
bool CefListValue::SetNull(size_t index) { return Slot(index)->SetNull(); }
bool CefListValue::SetBool(size_t index, bool value) { return Slot(index)->SetBool(value); }
bool CefListValue::SetInt(size_t index, int value) { return Slot(index)->SetInt(value); }
bool CefListValue::SetDouble(size_t index, double value) { return Slot(index)->SetDouble(value); }
bool CefListValue::SetString(size_t index, const CefString& value) { return Slot(index)->SetString(value); }
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) { return Slot(index)->SetBinary(value); }
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return Slot(index)->SetDictionary(value);
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) { return Slot(index)->SetList(value); }

// ---- JSON ----

namespace cef_engine {

json ToJson(const CefRefPtr<CefValue>& value) {
  if (!value) return nullptr;
  switch (value->GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: return nullptr;
    case VTYPE_BOOL: return value->GetBool();
    case VTYPE_INT: return value->GetInt();
    case VTYPE_DOUBLE: return value->GetDouble();
    case VTYPE_STRING: return value->GetString().ToString();
    // JSON text has no binary type, and nothing marks the string as base64. Converting back with
    // FromJson therefore gives a VTYPE_STRING, not a VTYPE_BINARY.
    case VTYPE_BINARY: return CefBase64Encode(value->GetBinary()->GetRawData(), value->GetBinary()->GetSize()).ToString();
    case VTYPE_DICTIONARY: return ToJson(value->GetDictionary());
    case VTYPE_LIST: return ToJson(value->GetList());
  }
  return nullptr;
}

json ToJson(const CefRefPtr<CefDictionaryValue>& value) {
  // Starting from an explicit object makes an empty dictionary come out as {}; a default-built
  // json would be null. The list version does the same with [].
  json out = json::object();
  if (!value) return out;
  CefDictionaryValue::KeyList keys;
  value->GetKeys(keys);
  for (const auto& key : keys) out[key.ToString()] = ToJson(value->GetValue(key));
  return out;
}

json ToJson(const CefRefPtr<CefListValue>& value) {
  json out = json::array();
  if (!value) return out;
  for (size_t i = 0; i < value->GetSize(); ++i) out.push_back(ToJson(value->GetValue(i)));
  return out;
}

// Builds the tree from the leaves up, calling itself for array items and going through
// DictionaryFromJson for objects.
CefRefPtr<CefValue> FromJson(const json& value) {
  CefRefPtr<CefValue> out = CefValue::Create();
  switch (value.type()) {
    case json::value_t::boolean: out->SetBool(value.get<bool>()); break;
    case json::value_t::number_integer: {
      const int64_t v = value.get<int64_t>();
      // The range is tested in 64 bits before narrowing. -2147483648 still becomes an int, while
      // -2147483649 becomes a double.
      if (v >= INT_MIN && v <= INT_MAX) {
        out->SetInt(static_cast<int>(v));
      } else {
        out->SetDouble(static_cast<double>(v));
      }
      break;
    }
    // The JSON parser gives non-negative whole numbers this type and negative ones number_integer,
    // so both cases are needed. 2147483647 is stored as an int and 2147483648 as a double.
    case json::value_t::number_unsigned: {
      const uint64_t v = value.get<uint64_t>();
      if (v <= static_cast<uint64_t>(INT_MAX)) {
        out->SetInt(static_cast<int>(v));
      } else {
        // A double holds whole numbers exactly only up to 2^53, so larger ones may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        out->SetDouble(static_cast<double>(v));
      }
      break;
    }
    // A number written with a fraction stays a double even when it is whole, so 1.0 and 1 give
    // values that IsEqual treats as different.
    case json::value_t::number_float: out->SetDouble(value.get<double>()); break;
    case json::value_t::string: out->SetString(value.get<std::string>()); break;
    case json::value_t::object: out->SetDictionary(DictionaryFromJson(value)); break;
    case json::value_t::array: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      size_t i = 0;
      // Here i always equals the current length, so each SetValue grows the list by one and the
      // order of the array is kept.
      for (const auto& item : value) list->SetValue(i++, FromJson(item));
      out->SetList(list);
      break;
    }
    // Parsing JSON text does not produce this type; it occurs in json objects built in code or
    // read from a binary format.
    case json::value_t::binary: {
      const auto& bin = value.get_binary();
      out->SetBinary(CefBinaryValue::Create(bin.data(), bin.size()));
      break;
    }
    // Covers JSON null and also the discarded value that a parse without exceptions returns on
    // failure, so here the two cannot be told apart.
    default: out->SetNull(); break;
  }
  return out;
}

CefRefPtr<CefDictionaryValue> DictionaryFromJson(const json& value) {
  // Returning null and not an empty dictionary lets a caller tell a wrong JSON type from {}.
  if (!value.is_object()) return nullptr;
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  for (auto it = value.begin(); it != value.end(); ++it) dict->SetValue(it.key(), FromJson(it.value()));
  return dict;
}

}  // namespace cef_engine
