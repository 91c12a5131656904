// The interpreter's own message texts that the modules raise, stated once.
#pragma once

namespace skelvane::messages {

// Operations on a value of the wrong kind.
inline constexpr const char kNoLen[] = "object of type '%.200s' has no len()";
// The precision caps the type name at 200 bytes, so a very long name cannot swell the message.
inline constexpr const char kNotSubscriptable[] = "'%.200s' object is not subscriptable";
inline constexpr const char kNotIterable[] = "'%.200s' object is not iterable";
inline constexpr const char kNoneNoAttribute[] = "'NoneType' object has no attribute '%.30s'";

// Declared types of parameters, locals and fields.
inline constexpr const char kExpected[] = "Expected %.42s, got %.200s";
// The first argument is a prefix of at most one character; an empty string leaves it out. The two
// type names follow.
inline constexpr const char kCannotConvert[] = "%.1sCannot convert %.200s to %.200s";
// Takes the argument's name, then the expected type, then the actual one, all as C strings.
inline constexpr const char kArgumentType[] = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";

// Argument lists.
inline constexpr const char kArgumentCount[] = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
// `%U` takes a Python str object, not a C string, while the function name before it is a C string.
inline constexpr const char kUnexpectedKeyword[] = "%s() got an unexpected keyword argument '%U'";
inline constexpr const char kRepeatedKeyword[] = "%s() got multiple values for keyword argument '%U'";
inline constexpr const char kKeywordsNotStrings[] = "%.200s() keywords must be strings";

// Names.
inline constexpr const char kNameNotDefined[] = "name '%U' is not defined";

// Containers changing under an iteration.
inline constexpr const char kDictChangedSize[] = "dictionary changed size during iteration";
// For a change that the size alone does not show, such as one key removed and another added.
inline constexpr const char kDictKeysChanged[] = "dictionary keys changed during iteration";

// Unpacking.
inline constexpr const char kNeedMoreValues[] = "need more than %zd value%.1s to unpack";
// `%zd` takes a Py_ssize_t; an int passed here would be read with the wrong width.
inline constexpr const char kTooManyValues[] = "too many values to unpack (expected %zd)";

// Awaiting and asynchronous iteration.
inline constexpr const char kCannotAwait[] = "object %.200s can't be used in 'await' expression";
inline constexpr const char kNoAiter[] = "'async for' requires an object with __aiter__ method, got %.200s";
inline constexpr const char kNoAnext[] = "'async for' requires an object with __anext__ method, got %.200s";
// Without placeholders, so it can be set as it stands.
inline constexpr const char kAwaitReturnedCoroutine[] = "__await__() returned a coroutine";
inline constexpr const char kAwaitReturnedNonIterator[] = "__await__() returned non-iterator of type '%.100s'";
// `%S` takes an object and prints its str(), cut to 50 characters.
inline constexpr const char kNeverAwaited[] = "coroutine '%.50S' was never awaited";
inline constexpr const char kReusedCoroutine[] = "cannot reuse already awaited coroutine";

}  // namespace skelvane::messages
