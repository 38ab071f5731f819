// The names of the mailbox store's files.
#ifndef MBXCONV_STORE_H_
#define MBXCONV_STORE_H_

#include <cstdint>
#include <string>

namespace mbx {

// Names as the mailbox spells them. On disk they may be in any case.
inline constexpr char kStoreDir[] = "pms";
inline constexpr char kMailDir[] = "mail";
inline constexpr char kSysFile[] = "rbxpms.sys";
inline constexpr char kUserFile[] = "rbxpms.usr";
inline constexpr char kConfigFile[] = "rbxpms.cfg";
inline constexpr char kIndexFile[] = "rbxpms.idx";
inline constexpr char kNewIndexFile[] = "rbxpms.i$$";
// The new system record before it replaces the old one.
inline constexpr char kNewSysFile[] = "rbxpms.s$$";
// A scratch file that asks the file system for the room the upgrade needs,
// in pms and in its mail directory, before the first change.
inline constexpr char kRoomFile[] = "rbxpms.r$$";

// "msg%05u.txt" and "msg%05u.t$$".
std::string message_name(std::uint16_t msg_num);
std::string message_temp_name(std::uint16_t msg_num);

}  // namespace mbx

#endif  // MBXCONV_STORE_H_
