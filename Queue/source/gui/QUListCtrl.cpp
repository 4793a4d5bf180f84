#include "QUListCtrl.h"

#include "QUAppSupport.h"
#include "QULocStr.h"
#include "QUServerFrame.h"

QUListCtrl::QUListCtrl(QUServerFrame* frame, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxListCtrl(parent, id, pos, size, style),
      mRemotedAttr(*wxBLUE, *wxWHITE, wxNullFont),
      mDoneAttr(wxColour(30, 150, 30, 255), *wxWHITE, wxNullFont),
      mEntryInfoList(8, 4),
      mSortedEntryInfoList(8, 4),
      mSortCriteria(3),
      mSortDirection(1),
      mSelectedIndex(-1),
      mFrame(frame) {
  QUEntryInfo::smSortCriteria = 3;
  QUEntryInfo::smSortDirection = 1;
  Bind(wxEVT_LIST_COL_CLICK, &QUListCtrl::OnColClick, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &QUListCtrl::OnSelected, this);
  Bind(wxEVT_LIST_ITEM_DESELECTED, &QUListCtrl::OnDeselected, this);
}

void QUListCtrl::InitWithReportItems() {
  for (int c = 0; c < kQUListColumns; ++c) InsertColumn(c, QUGetLocStr(1, QUListColumnTitleId(c), QUListColumnTitle(c)));
  Hide();
  Show();
  for (int c = 0; c < kQUListColumns; ++c) SetColumnWidth(c, QUListColumnWidth(c));
}

int QUListCtrl::ListCtrlNeedsRestock(BArray<QUEntryInfo>& fresh) { return QUEntryInfoNeedsRestock(mEntryInfoList, fresh); }

void QUListCtrl::DisplaySort() {
  QUEntryInfoSortForDisplay(mEntryInfoList, mSortedEntryInfoList, mSortCriteria, mSortDirection);
}

void QUListCtrl::RestockListCtrlItems(BArray<QUEntryInfo>& fresh) {
  mEntryInfoList = fresh;
  DisplaySort();
  SetItemCount(mSortedEntryInfoList.GetCount());
  // The control lets go of a selected row that is gone; so does the window,
  // or a row added later would be acted on as selected without being shown
  // so.
  if (mSelectedIndex >= mSortedEntryInfoList.GetCount()) mSelectedIndex = -1;
}

const QUEntryInfo* QUListCtrl::SelectedEntryInfo() const {
  if (mSelectedIndex < 0 || mSelectedIndex >= mSortedEntryInfoList.GetCount()) return nullptr;
  return &mSortedEntryInfoList[mSelectedIndex];
}

bool QUListCtrl::FindSelectedClosestPriority(bool lower, QUEntryInfo* out) {
  const QUEntryInfo* selected = SelectedEntryInfo();
  if (selected == nullptr) return false;
  return QUEntryInfoFindClosestPriority(mEntryInfoList, selected->mEntryID, lower, out);
}

bool QUListCtrl::QueueIsSuspended() const { return mFrame != nullptr && mFrame->QueueIsSuspended(); }

wxString QUListCtrl::OnGetItemText(long item, long column) const {
  if (item < 0 || item >= mSortedEntryInfoList.GetCount()) return wxString();
  return QUWindowText(QUEntryInfoCellText(mSortedEntryInfoList[item], column, QueueIsSuspended()).c_str());
}

int QUListCtrl::OnGetItemImage(long) const { return 0; }

wxItemAttr* QUListCtrl::OnGetItemAttr(long item) const {
  if (item < 0 || item >= mSortedEntryInfoList.GetCount()) return nullptr;
  switch (QUEntryInfoRowLook(mSortedEntryInfoList[item])) {
    case kQURowDone: return const_cast<wxItemAttr*>(&mDoneAttr);
    case kQURowRemoted: return const_cast<wxItemAttr*>(&mRemotedAttr);
    default: return nullptr;
  }
}

void QUListCtrl::OnColClick(wxListEvent& event) {
  const int column = event.GetColumn();
  const int direction = (QUEntryInfo::smSortDirection == 0 || column != mSortCriteria) ? 1 : 0;
  mSortCriteria = column;
  mSortDirection = direction;
  DisplaySort();
  Refresh(true);
  // The selection stays on its row, which may now hold another job: the
  // window's "Selected Job" box shows that job at once, not the one before.
  if (mFrame != nullptr) mFrame->PopulateProperties(SelectedEntryInfo());
}

void QUListCtrl::OnSelected(wxListEvent& event) {
  mSelectedIndex = static_cast<int>(event.GetIndex());
  if (mFrame != nullptr) mFrame->PopulateProperties(SelectedEntryInfo());
  event.Skip();
}

void QUListCtrl::OnDeselected(wxListEvent& event) {
  mSelectedIndex = -1;
  event.Skip();
}
