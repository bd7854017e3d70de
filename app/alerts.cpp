/*
 * Puts alerts in front of the user or, in the scripted variant, plays them back without any
 * window. The message box variant blocks in exec until a button is pressed, while the scripted one
 * logs each alert in `shown` and takes its reply from the queue `answers`. Both report the pressed
 * button as 1 or 2, and both read an empty button2 as a one-button alert. ShowErrorAlert uses only
 * the Alerts interface.
 */
#include "app/alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
  // Informational breaks out of the switch to here, so this is also the fallback for a value that
  // matches no case.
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
  // A defaultButton of 2 counts only when the second button exists; every other combination makes
  // the first button the default.
  box.setDefaultButton(hasTwo && defaultButton == 2 ? second : first);
  box.setEscapeButton(hasTwo ? second : first);
  box.exec();
  // Compared with the first button, not the second, so any way of ending a two-button box other
  // than pressing button1 gives 2.
  if (hasTwo && box.clickedButton() != first) return 2;
  return 1;
}

}  // namespace

bool MessageBoxAlerts::SheetWouldAttach() const {
  // Qt still reports a minimized window as visible, so that state needs its own test.
  return mainWindow_ && mainWindow_->isVisible() && !mainWindow_->isMinimized();
}

void MessageBoxAlerts::ActivateApplication() {
  if (!mainWindow_ || !mainWindow_->isVisible()) return;
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void MessageBoxAlerts::ShowMessage(const std::string& title, const std::string& text,
                                   AlertIcon icon) {
  // Read before the box runs, because the box itself becomes the active window.
  QWidget* previouslyActive = QApplication::activeWindow();
  // The title serves as window title and as main text, since macOS shows no window title on a
  // message box.
  QMessageBox box(BoxIcon(icon), Q(title), Q(title), QMessageBox::Ok);
  box.setInformativeText(Q(text));
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  if (previouslyActive) previouslyActive->activateWindow();
}

int MessageBoxAlerts::ShowSheetAlert(const std::string& title, const std::string& text,
                                     int defaultButton, const std::string& button1,
                                     const std::string& button2) {
  // Attached to the main window (window-modal, a real sheet on macOS) while it can be seen;
  // an ordinary application-modal alert otherwise. The result is the same either way.
  const bool attach = SheetWouldAttach();
  QMessageBox box(attach ? mainWindow_.data() : nullptr);
  box.setWindowTitle(Q(title));
  box.setText(Q(title));
  box.setInformativeText(Q(text));
  // Has to be set before RunTwoButtonBox shows the box; changing the modality of a visible window
  // has no effect.
  box.setWindowModality(attach ? Qt::WindowModal : Qt::ApplicationModal);
  return RunTwoButtonBox(box, defaultButton, button1, button2);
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
  // A message has only its OK button, so default and answer are both fixed at 1 and nothing is
  // taken from `answers`.
  shown.push_back({"message", title, text, icon, {"OK"}, 1, 1});
}

// Each call uses up one queued answer, even for a one-button alert. With answers {2, 1}, a
// one-button alert returns 1 and drops the 2, and the next two-button alert gets the 1. An empty
// queue gives 1.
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

// The beep comes before ShowMessage because a message box blocks until it is closed, and the sound
// would otherwise follow the user's click.
void ShowErrorAlert(Alerts& alerts, const std::string& text) {
  alerts.ActivateApplication();
  alerts.Beep();
  alerts.ShowMessage("Error!", text, AlertIcon::Stop);
}

}  // namespace vorlane
