// Class-library stand-in: the exception base class with its message text and small string helpers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Declares an exception class that only carries a message.
#define QN_DECLARE_EXCEPTION(Name, Base)  \
    class Name : public Base {            \
    public:                               \
        using Base::Base;                 \
    };

QN_DECLARE_EXCEPTION(EStreamError, Exception)
QN_DECLARE_EXCEPTION(EReadError, EStreamError)
QN_DECLARE_EXCEPTION(EWriteError, EStreamError)
QN_DECLARE_EXCEPTION(EFOpenError, EStreamError)
QN_DECLARE_EXCEPTION(EFCreateError, EStreamError)
QN_DECLARE_EXCEPTION(EInOutError, Exception)
QN_DECLARE_EXCEPTION(EConvertError, Exception)
QN_DECLARE_EXCEPTION(EOutOfMemory, Exception)
QN_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
QN_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)

// ASCII upper and lower case, as the class library's UpperCase/LowerCase.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// ASCII case-insensitive equality, as the class library's SameText.
bool SameText(std::string_view a, std::string_view b);

// The class library's StrToInt: decimal (or $hex) with optional sign and surrounding blanks;
// raises EConvertError "'<text>' is not a valid integer value" otherwise.
int32_t StrToInt(std::string_view s);
// StrToIntDef: the default on any text that StrToInt refuses.
int32_t StrToIntDef(std::string_view s, int32_t def);
std::string IntToStr(int64_t v);
// Trims blanks and control characters at both ends.
std::string Trim(std::string_view s);

// The largest picture one reader may allocate: 1 GiB.
constexpr uint64_t kMaxPictureBytes = uint64_t(1) << 30;
