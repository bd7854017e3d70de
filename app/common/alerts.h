// The two kinds of alert of the windowed program, behind one interface so that tests can script
// the user's answers: a plain application-modal message with one OK button, and a sheet alert
// with one or two buttons that hangs on the main window whenever that window is visible.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace vorlane {

enum class AlertIcon { Informational, Stop, Caution };

class Alerts {
 public:
  virtual ~Alerts() = default;
  // Brings the program and its windows to the front; called before every alert.
  virtual void ActivateApplication() = 0;
  // Blocks until OK is pressed.
  virtual void ShowMessage(const std::string& title, const std::string& text, AlertIcon icon) = 0;
  // Returns 1 when button1 was pressed, 2 when button2 was; button2 may be empty (one button,
  // result 1). defaultButton (1 or 2) names the button that Return presses.
  virtual int ShowSheetAlert(const std::string& title, const std::string& text, int defaultButton,
                             const std::string& button1, const std::string& button2) = 0;
  // The About box: its own application-modal alert with "Ok" (default) and a second button.
  // Returns 1 or 2 like ShowSheetAlert.
  virtual int ShowAboutBox(const std::string& title, const std::string& text,
                           const std::string& button1, const std::string& button2) = 0;
  virtual void Beep() = 0;
  // A numbered system sound (22 finished, 9 not compressed / queued, 3 compressed / nothing).
  virtual void PlaySystemSound(int number) = 0;
};

// The program brought to the front, a beep and an "Error!" message with the stop icon: how every
// refusal and failure is reported.
void ShowErrorAlert(Alerts& alerts, const std::string& text);

// The real alerts, on QMessageBox.
class MessageBoxAlerts : public Alerts {
 public:
  // The window that sheets attach to while it is visible.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  // Whether the next sheet alert would be attached to the main window.
  bool SheetWouldAttach() const;

  void ActivateApplication() override;
  void ShowMessage(const std::string& title, const std::string& text, AlertIcon icon) override;
  int ShowSheetAlert(const std::string& title, const std::string& text, int defaultButton,
                     const std::string& button1, const std::string& button2) override;
  int ShowAboutBox(const std::string& title, const std::string& text, const std::string& button1,
                   const std::string& button2) override;
  void Beep() override;
  void PlaySystemSound(int number) override;

 private:
  QPointer<QWidget> mainWindow_;
};

// Alerts for tests: records every call and answers sheets and the About box with scripted
// button numbers (1 when the script is empty).
class ScriptedAlerts : public Alerts {
 public:
  struct Shown {
    std::string kind;  // "message", "sheet" or "about"
    std::string title;
    std::string text;
    AlertIcon icon = AlertIcon::Informational;
    std::vector<std::string> buttons;
    int defaultButton = 1;
    int answer = 0;
  };

  std::vector<Shown> shown;
  std::vector<std::string> sounds;  // "beep" or the sound number
  int activations = 0;
  std::vector<int> answers;         // consumed front to back

  void ActivateApplication() override { ++activations; }
  void ShowMessage(const std::string& title, const std::string& text, AlertIcon icon) override;
  int ShowSheetAlert(const std::string& title, const std::string& text, int defaultButton,
                     const std::string& button1, const std::string& button2) override;
  int ShowAboutBox(const std::string& title, const std::string& text, const std::string& button1,
                   const std::string& button2) override;
  void Beep() override { sounds.push_back("beep"); }
  void PlaySystemSound(int number) override { sounds.push_back(std::to_string(number)); }

 private:
  int NextAnswer(bool hasTwo);
  int Record(const char* kind, const std::string& title, const std::string& text,
             int defaultButton, const std::string& button1, const std::string& button2);
};

}  // namespace vorlane
