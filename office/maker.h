// The maker's own texts stamped on converted pages and shown in footers.
#pragma once

namespace office {

inline constexpr const char* ContactEmail = "contact@zandrel.example.org";
// Ends with the label after which ContactEmail is appended.
inline constexpr const char* AdvertText = "Zandrel 文档转换 - 联系邮箱: ";
inline constexpr const char* ChatIdText = "Zandrel QQ: 800123456";
inline constexpr const char* WebAddress = "http://www.zandrel.example.org";
// Drawn in the footer in an 8-bit Western character set: ASCII only.
inline constexpr const char* ContactLine = "E-mail: contact@zandrel.example.org  QQ: 800123456";

}  // namespace office
