#include "ui/MainDlg.h"

#include <memory>
#include <string>
#include <utility>

#include "Foundation/Log.h"
#include "ui/QuilletScreenManager.h"
#include "ui/view/View.h"
#include "ui/view/WinImage.h"
#include "workflow/QuilletHelper.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 549;
constexpr int kTitleHeight = 60;
constexpr int kIconId = 128;
constexpr char kTitle[] = "orvane手机一键升级";

}  // namespace

CMainDlg::~CMainDlg() {
    // The manager goes first: its screens still reach the window.
    DestroyManager();
}

bool CMainDlg::Create() {
    std::string error;
    if (!window_.Open(kWidth, kHeight, kTitle, &error)) {
        LogPrint(LOG_ERROR, "Cannot create the main window: %s", error.c_str());
        return false;
    }
    auto manager = std::make_unique<QuilletScreenManager>();
    manager->SetWindow(&window_);
    SetManager(std::move(manager));
    manager_->Create(kWidth, kHeight, kTitleHeight);
    window_.Center();
    window_.SetProperty(kInstanceGuid, 1);
    WinImage icon;
    if (icon.LoadFromResource(kIconId, false) && !icon.IsNull())
        window_.SetIcon(icon.Bits(), icon.GetWidth(), icon.GetHeight());
    return true;
}

void CMainDlg::Run() {
    window_.Show();
    window_.Run(*this);
}

void CMainDlg::Close() {
    DestroyManager();
    window_.Close();
}

void CMainDlg::OnClose() {
    if (!manager_) return;
    // The write gate decides: a close accepted here is final, and the task
    // sends nothing more to the phone.
    if (QuilletHelper::GetInstance() != nullptr ? !QuilletHelper::AcceptClose() : !manager_->CanClose())
        return;
    // Unmarked first: a second start from now on waits for this one to end
    // instead of raising a window that no longer answers.
    window_.RemoveProperty(kInstanceGuid);
    window_.Hide();
    manager_->OnViewMessage(MSG_APP_EXIT, 0, 0);
    DestroyManager();
    window_.EndLoop();
}

void CMainDlg::OnDestroyRequest() {
    window_.RemoveProperty(kInstanceGuid);
    WindowHost::OnDestroyRequest();
}

int RunMainDialog() {
    CMainDlg dlg;
    if (!dlg.Create()) return 0;
    dlg.Run();
    QuilletHelper* helper = QuilletHelper::GetInstance();
    if (helper && helper->IsStartReported()) helper->ReportTrack(1, 0);
    dlg.Close();
    return 0;
}
