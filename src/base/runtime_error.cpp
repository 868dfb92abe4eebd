#include "base/runtime_error.h"

namespace quenfold {

std::string ErrorDescription(int number) {
  struct Entry {
    int number;
    const char* text;
  };
  static constexpr Entry kTable[] = {
      {kErrInvalidCall, "无效的过程调用或参数"},
      {kErrOverflow, "溢出"},
      {kErrOutOfMemory, "内存不足"},
      {kErrDllLoad, "加载 DLL 错误"},
      {kErrFileNotFound, "文件未找到"},
      {kErrFileAlreadyOpen, "文件已打开"},
      {kErrDiskFull, "磁盘已满"},
      {kErrPermissionDenied, "没有权限"},
      {kErrPathFileAccess, "路径/文件访问错误"},
      {kErrPathNotFound, "路径未找到"},
      {kErrDllEntryPoint, "找不到 DLL 入口点"},
      {kErrClipboardBusy, "无法打开剪贴板"},
  };
  for (const Entry& e : kTable) {
    if (e.number == number) return e.text;
  }
  return "应用程序定义的错误或对象定义的错误";
}

std::string RuntimeErrorReport(const RuntimeError& error) {
  return "运行时错误 '" + std::to_string(error.number()) + "':\n\n" + error.description();
}

}  // namespace quenfold
