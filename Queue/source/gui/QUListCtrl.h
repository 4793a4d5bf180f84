#pragma once

// The job list: a virtual report list with one row per queue job, answered
// from the last snapshot of the queue, sorted by a column.

#include <wx/listctrl.h>

#include "BArray.h"
#include "QUEntryInfo.h"

class QUServerFrame;

class QUListCtrl : public wxListCtrl {
 public:
  QUListCtrl(QUServerFrame* frame, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
             long style);
  ~QUListCtrl() override = default;

  void InitWithReportItems();
  int ListCtrlNeedsRestock(BArray<QUEntryInfo>& fresh);
  void RestockListCtrlItems(BArray<QUEntryInfo>& fresh);
  // The selected row's record, or null; valid until the next restock or sort.
  const QUEntryInfo* SelectedEntryInfo() const;
  bool FindSelectedClosestPriority(bool lower, QUEntryInfo* out);
  bool QueueIsSuspended() const;

  // The last snapshot, in the queue's order.
  BArray<QUEntryInfo>& EntryInfoList() { return mEntryInfoList; }
  int SortCriteria() const { return mSortCriteria; }
  int SortDirection() const { return mSortDirection; }

  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;
  wxItemAttr* OnGetItemAttr(long item) const override;

 private:
  void OnColClick(wxListEvent& event);
  void OnSelected(wxListEvent& event);
  void OnDeselected(wxListEvent& event);
  void DisplaySort();

  wxItemAttr mRemotedAttr;
  wxItemAttr mDoneAttr;
  BArray<QUEntryInfo> mEntryInfoList;
  BArray<QUEntryInfo> mSortedEntryInfoList;
  int mSortCriteria;
  int mSortDirection;
  int mSelectedIndex;
  QUServerFrame* mFrame;
};
