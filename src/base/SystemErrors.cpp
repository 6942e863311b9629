/*
 * Turns a system error number into short Chinese wording. A fixed table covers common file and
 * resource errors, and other numbers are shown as figures. The QString form converts the
 * std::string form, so both always agree.
 */
#include "base/SystemErrors.h"

#include <cerrno>

namespace quorvik {

namespace {

// Returns string literals, so the pointer stays valid after the call; nullptr means the table has
// no entry.
const char *knownWords(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT:
        return "不存在";
    case EACCES:
        return "没有权限";
    case EPERM:
        return "不允许的操作";
    case ENOTDIR:
        return "路径中有一项不是文件夹";
    case EISDIR:
        return "是一个文件夹";
    case EEXIST:
        return "已存在";
    case EROFS:
        return "文件系统只读";
    case ENOSPC:
        return "磁盘空间不足";
    case EDQUOT:
        return "超出磁盘配额";
    case ELOOP:
        return "符号链接层数过多";
    case ENAMETOOLONG:
        return "名称过长";
    case ENOEXEC:
        return "不是可执行文件";
    case ETXTBSY:
        return "文件正被使用";
    case ENOMEM:
        return "内存不足";
    case EMFILE:
    case ENFILE:
        return "打开的文件过多";
    case EIO:
        return "输入/输出错误";
    default:
        return nullptr;
    }
}

} // namespace

std::string systemErrorWords(int errorNumber)
{
    if (const char *words = knownWords(errorNumber))
        return words;
    // Zero ends up here too, as "系统错误 0".
    return "系统错误 " + std::to_string(errorNumber);
}

QString systemErrorText(int errorNumber)
{
    return QString::fromStdString(systemErrorWords(errorNumber));
}

} // namespace quorvik
