#include "app/common/alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "app/platform/desktop_services.h"

namespace vorlane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::Icon BoxIcon(AlertIcon icon) {
  switch (icon) {
    case AlertIcon::Stop: return QMessageBox::Critical;
    case AlertIcon::Caution: return QMessageBox::Warning;
    case AlertIcon::Informational: break;
  }
  return QMessageBox::Information;
}

// Runs a box with button1 and an optional button2 and maps the pressed button to 1 or 2. Closing
// the box without a button (Escape, window close) counts as button2 when there is one: it is the
// "No"/cancel side of every two-button alert of the program.
int RunTwoButtonBox(QMessageBox& box, int defaultButton, const std::string& button1,
                    const std::string& button2) {
  const bool hasTwo = !button2.empty();
  QPushButton* first = box.addButton(Q(button1), QMessageBox::AcceptRole);
  QPushButton* second = hasTwo ? box.addButton(Q(button2), QMessageBox::RejectRole) : nullptr;
  box.setDefaultButton(hasTwo && defaultButton == 2 ? second : first);
  box.setEscapeButton(hasTwo ? second : first);
  box.exec();
  if (hasTwo && box.clickedButton() != first) return 2;
  return 1;
}

// The windows opened over the main window that are waiting for the user (the History or
// Analytics window, a dialog of theirs), bottom first: the main window, then each modal window
// above it in the order they were opened.
std::vector<QWidget*> WindowStack(QWidget* mainWindow) {
  std::vector<QWidget*> stack;
  for (QWidget* w = QApplication::activeModalWidget(); w && w != mainWindow;) {
    stack.insert(stack.begin(), w);
    QWidget* parent = w->parentWidget();
    w = parent ? parent->window() : nullptr;
  }
  stack.insert(stack.begin(), mainWindow);
  return stack;
}

// The window that was in front before an alert is in front and usable again after it.
void BringBack(QWidget* window) {
  if (!window || !window->isVisible()) return;
  window->raise();
  window->activateWindow();
}

}  // namespace

bool MessageBoxAlerts::SheetWouldAttach() const {
  return mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized();
}

void MessageBoxAlerts::ActivateApplication() {
  if (!mainWindow_ || !mainWindow_->isVisible()) return;
  // Every window comes to the front in the order it had: raising only the main window would put
  // it above the modal History window that blocks it, and the program would look frozen.
  const std::vector<QWidget*> stack = WindowStack(mainWindow_);
  for (QWidget* w : stack) w->raise();
  stack.back()->activateWindow();
}

void MessageBoxAlerts::ShowMessage(const std::string& title, const std::string& text,
                                   AlertIcon icon) {
  QWidget* previouslyActive = QApplication::activeWindow();
  QMessageBox box(BoxIcon(icon), Q(title), Q(title), QMessageBox::Ok);
  box.setInformativeText(Q(text));
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  BringBack(previouslyActive);
}

int MessageBoxAlerts::ShowSheetAlert(const std::string& title, const std::string& text,
                                     int defaultButton, const std::string& button1,
                                     const std::string& button2) {
  // Attached to the main window (window-modal, a real sheet on macOS) while it can be seen;
  // an ordinary application-modal alert otherwise. The result is the same either way.
  const bool attach = SheetWouldAttach();
  QWidget* previouslyActive = QApplication::activeWindow();
  // A window opened over the main window (History, Analytics) takes the sheet, so that the
  // alert stays above the window it came from.
  QMessageBox box(attach ? WindowStack(mainWindow_).back() : nullptr);
  box.setWindowTitle(Q(title));
  box.setText(Q(title));
  box.setInformativeText(Q(text));
  box.setWindowModality(attach ? Qt::WindowModal : Qt::ApplicationModal);
  const int answer = RunTwoButtonBox(box, defaultButton, button1, button2);
  BringBack(previouslyActive);
  return answer;
}

int MessageBoxAlerts::ShowAboutBox(const std::string& title, const std::string& text,
                                   const std::string& button1, const std::string& button2) {
  QMessageBox box;
  box.setIcon(QMessageBox::Information);
  box.setWindowTitle(Q(title));
  box.setText(Q(title));
  box.setInformativeText(Q(text));
  box.setWindowModality(Qt::ApplicationModal);
  return RunTwoButtonBox(box, 1, button1, button2);
}

void MessageBoxAlerts::Beep() { desktop::Beep(); }

void MessageBoxAlerts::PlaySystemSound(int number) { desktop::PlaySystemSound(number); }

void ScriptedAlerts::ShowMessage(const std::string& title, const std::string& text,
                                 AlertIcon icon) {
  shown.push_back({"message", title, text, icon, {"OK"}, 1, 1});
}

int ScriptedAlerts::NextAnswer(bool hasTwo) {
  int answer = 1;
  if (!answers.empty()) {
    answer = answers.front();
    answers.erase(answers.begin());
  }
  // A single button can only ever give 1.
  return hasTwo && answer == 2 ? 2 : 1;
}

int ScriptedAlerts::Record(const char* kind, const std::string& title, const std::string& text,
                           int defaultButton, const std::string& button1,
                           const std::string& button2) {
  const bool hasTwo = !button2.empty();
  Shown s{kind, title, text, AlertIcon::Informational, {button1}, defaultButton, 0};
  if (hasTwo) s.buttons.push_back(button2);
  s.answer = NextAnswer(hasTwo);
  shown.push_back(s);
  return s.answer;
}

int ScriptedAlerts::ShowSheetAlert(const std::string& title, const std::string& text,
                                   int defaultButton, const std::string& button1,
                                   const std::string& button2) {
  return Record("sheet", title, text, defaultButton, button1, button2);
}

int ScriptedAlerts::ShowAboutBox(const std::string& title, const std::string& text,
                                 const std::string& button1, const std::string& button2) {
  return Record("about", title, text, 1, button1, button2);
}

void ShowErrorAlert(Alerts& alerts, const std::string& text) {
  alerts.ActivateApplication();
  alerts.Beep();
  alerts.ShowMessage("Error!", text, AlertIcon::Stop);
}

}  // namespace vorlane
