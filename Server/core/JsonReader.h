// A strict reader of JSON text (RFC 8259) into a small tree, for the answers
// of the fleet's SDK server. It refuses what is not JSON by the grammar
// (trailing text, bad escapes, lone surrogates, control characters in
// strings) and bounds the nesting, so that a hostile answer cannot exhaust
// the stack. Bytes of strings are taken as they come: whoever shows a string
// checks its characters.
//
//     SJsonValue root;
//     SString    strError;
//     if (ReadJson(strBody, root, strError))
//         if (const SJsonValue* pAddress = root.Find("status") ? root.Find("status")->Find("address") : nullptr) ...
#pragma once

#include "SString.h"

#include <cstdint>
#include <utility>
#include <vector>

enum class EJsonType
{
    Null,
    Boolean,
    Number,
    String,
    Array,
    Object,
};

struct SJsonValue
{
    EJsonType eType = EJsonType::Null;
    bool      bValue = false;
    // A number: its text as written; bInteger when it is a whole number
    // without fraction or exponent that fits llInteger.
    SString   strText;
    bool      bInteger = false;
    long long llInteger = 0;
    // A string's value (UTF-8), also kept in strText.
    std::vector<SJsonValue>                    elements;
    std::vector<std::pair<SString, SJsonValue>> members;

    // The first member named szName of an object; null for other types.
    const SJsonValue* Find(const char* szName) const;
};

// Nesting deeper than this is refused.
constexpr int JSON_MAX_DEPTH = 64;

// False with the byte offset and the reason in strError.
bool ReadJson(const SString& strText, SJsonValue& root, SString& strError);
