// CefValue, CefBinaryValue, CefDictionaryValue and CefListValue: the engine's
// value tree (DevTools parameters, extra info of browsers, preferences and
// process-message arguments). Children are held by reference: a dictionary
// handed to SetDictionary is shared, not copied, so later changes through
// either reference are seen by both. Not thread-safe; a tree is built on one
// thread and then handed over.
//
// ToJson / FromJson (namespace cef_engine) convert to and from JSON for the
// DevTools wire: binaries become base64 strings, integers that fit in 32 bits
// become ints and every other number a double.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cef_base.h"
#include "engine/cef_binary_value.h"
#include "engine/cef_string.h"

typedef enum {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
} cef_value_type_t;

class CefDictionaryValue;
class CefListValue;

class CefValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefValue> that) const;
  // A deep copy.
  CefRefPtr<CefValue> Copy() const;

  cef_value_type_t GetType() const;
  // Getters give false, 0, 0.0, "" or null when the type differs.
  bool GetBool() const;
  int GetInt() const;
  double GetDouble() const;
  CefString GetString() const;
  CefRefPtr<CefBinaryValue> GetBinary() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  bool SetBinary(CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

 private:
  using Data = std::variant<std::monostate, std::nullptr_t, bool, int, double, std::string, CefRefPtr<CefBinaryValue>,
                            CefRefPtr<CefDictionaryValue>, CefRefPtr<CefListValue>>;
  Data data_;
  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefDictionaryValue : public CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) const;

  size_t GetSize() const { return values_.size(); }
  bool Clear();
  bool HasKey(const CefString& key) const;
  // Keys in ascending byte order.
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefString& key);
  cef_value_type_t GetType(const CefString& key) const;
  // The stored value (shared), or null when the key is absent.
  CefRefPtr<CefValue> GetValue(const CefString& key) const;
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

 private:
  CefRefPtr<CefValue> Slot(const CefString& key);
  std::map<std::string, CefRefPtr<CefValue>> values_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefListValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Growing fills with null values.
  bool SetSize(size_t size);
  size_t GetSize() const { return values_.size(); }
  bool Clear();
  bool Remove(size_t index);
  cef_value_type_t GetType(size_t index) const;
  CefRefPtr<CefValue> GetValue(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  // Setting past the end grows the list.
  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

 private:
  CefRefPtr<CefValue> Slot(size_t index);
  std::vector<CefRefPtr<CefValue>> values_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

namespace cef_engine {

nlohmann::json ToJson(const CefRefPtr<CefValue>& value);
nlohmann::json ToJson(const CefRefPtr<CefDictionaryValue>& value);  // null gives {}
nlohmann::json ToJson(const CefRefPtr<CefListValue>& value);        // null gives []
CefRefPtr<CefValue> FromJson(const nlohmann::json& value);
// null when `value` is not an object.
CefRefPtr<CefDictionaryValue> DictionaryFromJson(const nlohmann::json& value);

}  // namespace cef_engine
