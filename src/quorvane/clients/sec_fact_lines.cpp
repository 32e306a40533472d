// The statement lines read from company facts, in statement order.
#include "quorvane/clients/sec_facts_impl.hpp"

namespace quorvane::clients::sec {

// This table steers both ends of the facts path. The parser gathers its concepts and units through
// wantedUnits and skips every other concept, and statementTable later walks the same entries in
// order to build the rows. Adding a concept here is therefore enough to have it read and shown,
// and moving an entry moves its row. Twelve-month facts kept for these lines also feed
// latestYearEnd, which sets the fiscal calendar for both statements.
const std::vector<FactLine>& incomeLines() {
  // Concept order is a priority, applied period by period: if "Revenues" has a value for Q1 only
  // and "SalesRevenueNet" has 90 for Q1 and 95 for Q2, Q1 keeps the first and Q2 shows 95. The
  // closing "false, false" pairs mean not a total and not additive. Without the second, a yearly
  // average of 100 shares with three quarters of 100 each would yield a fourth quarter of -200.
  static const std::vector<FactLine> lines = {
      {{"Revenues", "RevenueFromContractWithCustomerExcludingAssessedTax", "SalesRevenueNet",
        "RevenueFromContractWithCustomerIncludingAssessedTax"},
       "USD", "Revenue", "Revenue", 0, true},
      {{"CostOfRevenue", "CostOfGoodsAndServicesSold", "CostOfGoodsSold"}, "USD", "Cost of revenue", "Revenue", 1},
      {{"GrossProfit"}, "USD", "Gross profit", "Revenue", 0, true},
      {{"ResearchAndDevelopmentExpense"}, "USD", "Research and development", "Operating expenses", 1},
      {{"SellingGeneralAndAdministrativeExpense"}, "USD", "Selling, general and administrative", "Operating expenses", 1},
      {{"OperatingExpenses"}, "USD", "Total operating expenses", "Operating expenses", 0, true},
      {{"OperatingIncomeLoss"}, "USD", "Operating income", "Operating income", 0, true},
      {{"InvestmentIncomeInterest", "InvestmentIncomeInterestAndDividend"}, "USD", "Interest income", "Non-operating", 1},
      {{"InterestExpense", "InterestExpenseNonoperating"}, "USD", "Interest expense", "Non-operating", 1},
      {{"OtherNonoperatingIncomeExpense"}, "USD", "Other income (expense), net", "Non-operating", 1},
      {{"NonoperatingIncomeExpense"}, "USD", "Total other income (expense)", "Non-operating", 0, true},
      {{"IncomeLossFromContinuingOperationsBeforeIncomeTaxesExtraordinaryItemsNoncontrollingInterest",
        "IncomeLossFromContinuingOperationsBeforeIncomeTaxesMinorityInterestAndIncomeLossFromEquityMethodInvestments"},
       "USD", "Income before income taxes", "Income taxes", 0, true},
      {{"IncomeTaxExpenseBenefit"}, "USD", "Income tax expense (benefit)", "Income taxes", 1},
      {{"NetIncomeLoss", "ProfitLoss", "NetIncomeLossAvailableToCommonStockholdersBasic"}, "USD", "Net income",
       "Net income", 0, true},
      {{"EarningsPerShareBasic"}, "USD/shares", "Earnings per share, basic", "Per share", 1, false, false},
      {{"EarningsPerShareDiluted"}, "USD/shares", "Earnings per share, diluted", "Per share", 1, false, false},
      {{"WeightedAverageNumberOfSharesOutstandingBasic"}, "shares", "Weighted average shares, basic", "Shares", 1, false,
       false},
      {{"WeightedAverageNumberOfDilutedSharesOutstanding"}, "shares", "Weighted average shares, diluted", "Shares", 1,
       false, false},
  };
  // The vector is built on the first call and then stays put. That matters because wantedUnits
  // keeps string views into its concept names and units, and LineValues keeps pointers to its
  // lines and concepts.
  return lines;
}

// These lines are read from instants at fiscal quarter ends, or at year ends for the annual view.
// The additive default has no effect here, since conceptValues collects no yearly values to
// subtract from for a balance sheet.
const std::vector<FactLine>& balanceLines() {
  // Alternatives replace each other and are not summed: with 30 under the first prepaid concept
  // and 50 under "OtherAssetsCurrent" for one period, the cell is 30, not 80. Totals are likewise
  // read as reported, so the component rows need not add up to them.
  static const std::vector<FactLine> lines = {
      {{"CashAndCashEquivalentsAtCarryingValue"}, "USD", "Cash and cash equivalents", "Current assets", 1},
      {{"MarketableSecuritiesCurrent", "ShortTermInvestments", "AvailableForSaleSecuritiesDebtSecuritiesCurrent"},
       "USD", "Short-term investments", "Current assets", 1},
      {{"AccountsReceivableNetCurrent"}, "USD", "Accounts receivable, net", "Current assets", 1},
      {{"InventoryNet"}, "USD", "Inventories", "Current assets", 1},
      {{"PrepaidExpenseAndOtherAssetsCurrent", "OtherAssetsCurrent"}, "USD", "Prepaid expenses and other current assets",
       "Current assets", 1},
      {{"AssetsCurrent"}, "USD", "Total current assets", "Current assets", 0, true},
      {{"PropertyPlantAndEquipmentNet"}, "USD", "Property and equipment, net", "Non-current assets", 1},
      {{"OperatingLeaseRightOfUseAsset"}, "USD", "Operating lease assets", "Non-current assets", 1},
      {{"Goodwill"}, "USD", "Goodwill", "Non-current assets", 1},
      {{"IntangibleAssetsNetExcludingGoodwill", "FiniteLivedIntangibleAssetsNet"}, "USD", "Intangible assets, net",
       "Non-current assets", 1},
      {{"DeferredIncomeTaxAssetsNet", "DeferredTaxAssetsNetNoncurrent"}, "USD", "Deferred income tax assets",
       "Non-current assets", 1},
      {{"OtherAssetsNoncurrent"}, "USD", "Other non-current assets", "Non-current assets", 1},
      {{"Assets"}, "USD", "Total assets", "Assets", 0, true},
      {{"AccountsPayableCurrent"}, "USD", "Accounts payable", "Current liabilities", 1},
      {{"AccruedLiabilitiesCurrent"}, "USD", "Accrued and other current liabilities", "Current liabilities", 1},
      {{"LongTermDebtCurrent", "ShortTermBorrowings"}, "USD", "Short-term debt", "Current liabilities", 1},
      {{"LiabilitiesCurrent"}, "USD", "Total current liabilities", "Current liabilities", 0, true},
      {{"LongTermDebtNoncurrent", "LongTermDebt"}, "USD", "Long-term debt", "Non-current liabilities", 1},
      {{"OperatingLeaseLiabilityNoncurrent"}, "USD", "Long-term operating lease liabilities", "Non-current liabilities",
       1},
      {{"OtherLiabilitiesNoncurrent"}, "USD", "Other long-term liabilities", "Non-current liabilities", 1},
      {{"Liabilities"}, "USD", "Total liabilities", "Liabilities", 0, true},
      {{"CommonStocksIncludingAdditionalPaidInCapital", "CommonStockValue"}, "USD", "Common stock and paid-in capital",
       "Equity", 1},
      {{"AdditionalPaidInCapital", "AdditionalPaidInCapitalCommonStock"}, "USD", "Additional paid-in capital", "Equity",
       1},
      {{"TreasuryStockValue", "TreasuryStockCommonValue"}, "USD", "Treasury stock", "Equity", 1},
      {{"AccumulatedOtherComprehensiveIncomeLossNetOfTax"}, "USD", "Accumulated other comprehensive income (loss)",
       "Equity", 1},
      {{"RetainedEarningsAccumulatedDeficit"}, "USD", "Retained earnings", "Equity", 1},
      {{"StockholdersEquity"}, "USD", "Total shareholders' equity", "Equity", 0, true},
      {{"LiabilitiesAndStockholdersEquity"}, "USD", "Total liabilities and shareholders' equity", "Equity", 0, true},
  };
  // wantedUnits reads this list after the income lines and its emplace keeps the first unit seen,
  // so a concept placed in both lists needs the same unit in each.
  return lines;
}

}  // namespace quorvane::clients::sec
