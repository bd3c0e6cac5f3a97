#include "shell/native_view.h"

namespace quorvex {

NativeView native_view_of(SetupSnapshot snapshot) {
  // The setup page's texts, word for word: the native view stands in for the page.
  switch (snapshot.phase) {
    case Phase::Unpacking:
      return {"Устанавливаем Quorvex", "Готовим файлы…", snapshot.percent, true};
    case Phase::Installing:
      return {"Устанавливаем Quorvex", "Ставим приложение. Это займёт несколько секунд.",
              snapshot.percent, true};
    case Phase::Launching:
      return {"Quorvex установлен", "Готово. Открываем Quorvex…", snapshot.percent, true};
    case Phase::Failed:
      break;
  }
  return {"Не получилось установить", "Закрой Quorvex, если он открыт, и попробуй ещё раз.", 0,
          false};
}

}  // namespace quorvex
