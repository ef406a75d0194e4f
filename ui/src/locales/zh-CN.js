// The interface's Chinese texts, by key. Every key here is in every other
// catalogue, with the same {placeholders}; see i18n.js for how they are used.
export const zh = {
  // — common —
  $cancel: '取消',
  $save: '保存',
  $delete: '删除',
  $close: '关闭',

  // — the lock screen, the sidebar and the shell —

  // — settings, data and the master password —

  // — the dashboard and its charts —
  $dashTitle: '仪表盘',
  $dashLoading: '加载中...',
  $cardTotal: '订阅总数',
  $cardActive: '活跃订阅',
  $cardMonthly: '月度支出',
  $cardYearly: '年度支出',
  $slashMonth: '/月',
  $slashYear: '/年',
  $aMonth: '每月',
  $aYear: '每年',
  $ratesOf: '按 {date} 汇率{sources}',
  $ratesStale: '汇率已 {n} 天未更新',
  $noRateFor: '{sign} 无汇率',
  $missingJoin: '、',
  $setRates: '设置汇率',
  $dashTrials: '试用中: {n} 个，最早 {date} 结束',
  $dashCancelBy: '需在 {date} 前取消: {name}',
  $renewingSoon: '即将续费（7天内）',
  $categoryStats: '分类统计',
  $categoryLine: '{n}个 · 月均{amount}',
  $sumSeries: '合计 ({code})',
  $spendShare: '支出分布',
  $nextMonths: '未来 12 个月',
  $noSpending: '没有活跃的订阅，支出分布和未来 12 个月的扣费会在这里显示。',
  $barsLabel: '{sign} 每月支出按分类：{list}',
  $chartJoin: '，',
  $barsCaption: '{sign} · 每月 {amount}',
  $barTitle: '{category}：{amount} 每月，{n} 个订阅',
  $monthsLabel: '{name} 未来 12 个月的扣费：{list}',
  $monthsCaption: '{name} · 12 个月合计 {amount}',
  $monthsTop: '最高 {amount}',
  $monthTitle: '{month}：{amount}',

  // — currencies and rates —
  // The unit a whole yuan figure is written with ("600元"); none writes the
  // yuan as any other currency ("¥600.00").
  $yuanUnit: '元',
  $manualSource: '手动',
  $currenciesTitle: '货币与汇率',
  $mainCurrency: '主货币',
  $signCodes: '货币符号对应的代码',
  $codeOfSign: '{sign} 的货币代码',
  $noCode: '无',
  $ratesTitle: '汇率',
  $rateCurrency: '货币',
  $perEuro: '1 欧元兑',
  $rateDate: '日期',
  $rateSource: '来源',
  $rateOf: '{code} 汇率',
  $noRate: '无汇率',
  $rateNotPositive: '汇率须为大于 0 的数字: {text}',
  $importRates: '从文件导入汇率',
  $ratesUpdating: '正在更新…',
  $ratesUpdateNow: '立即更新',
  $ratesImported: '已导入 {n} 种汇率，日期 {date}',
  $ratesUpdated: '已更新 {n} 种汇率，日期 {date}',
  $autoUpdate: '每天自动更新汇率',
  $ratesHint: '汇率以欧元为基准，来自欧洲央行；只有“立即更新”和每天自动更新会联网。',

  // — the subscriptions list —

  // — the editor —

  // — end —
};
